// Published reference values for the standard primitives, copied from the
// documents named beside each table; nothing here is computed by our code.

const rep = (byte, n) => byte.repeat(n);
const seq = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => (from + i).toString(16).padStart(2, '0')).join('');
const ascii = (text) => Buffer.from(text, 'latin1').toString('hex');

// RFC 7748 section 5.2 (single calls) and 6.1 (the Diffie-Hellman example).
export const x25519 = [
  {
    scalar: 'a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4',
    u: 'e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c',
    out: 'c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552',
  },
  {
    scalar: '4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d',
    u: 'e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493',
    out: '95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957',
  },
];

// RFC 7748 section 5.2: k = u = 9, then k, u = X25519(k, u), k.
export const x25519Iterated = [
  { iterations: 1, k: '422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079' },
  { iterations: 1000, k: '684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51' },
];

export const x25519Agreement = {
  alice_priv: '77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a',
  alice_pub: '8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a',
  bob_priv: '5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb',
  bob_pub: 'de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f',
  shared: '4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742',
};

// RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
export const hkdf = [
  {
    ikm: rep('0b', 22),
    salt: seq(0x00, 0x0c),
    info: seq(0xf0, 0xf9),
    len: 42,
    okm: '3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865',
  },
  {
    ikm: seq(0x00, 0x4f),
    salt: seq(0x60, 0xaf),
    info: seq(0xb0, 0xff),
    len: 82,
    okm:
      'b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87',
  },
  {
    ikm: rep('0b', 22),
    salt: '',
    info: '',
    len: 42,
    okm: '8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8',
  },
];

// RFC 4231 section 4, test cases 1 to 4, 6 and 7 (case 5 is a truncated MAC).
export const hmac = [
  { key: rep('0b', 20), data: ascii('Hi There'), mac: 'b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7' },
  { key: ascii('Jefe'), data: ascii('what do ya want for nothing?'), mac: '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843' },
  { key: rep('aa', 20), data: rep('dd', 50), mac: '773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe' },
  { key: seq(0x01, 0x19), data: rep('cd', 50), mac: '82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b' },
  {
    key: rep('aa', 131),
    data: ascii('Test Using Larger Than Block-Size Key - Hash Key First'),
    mac: '60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54',
  },
  {
    key: rep('aa', 131),
    data: ascii(
      'This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm.',
    ),
    mac: '9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2',
  },
];

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 13 to 16
// (the AES-256 ones), as nonce || ciphertext || tag.
const gcmKey = 'feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308';
const gcmIv = 'cafebabefacedbaddecaf888';
const gcmPlain =
  'd9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255';
const gcmCipher =
  '522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad';
export const aesGcm = [
  { key: rep('00', 32), iv: rep('00', 12), aad: '', plain: '', cipher: '', tag: '530f8afbc74536b9a963b4f1c4cb738b' },
  {
    key: rep('00', 32),
    iv: rep('00', 12),
    aad: '',
    plain: rep('00', 16),
    cipher: 'cea7403d4d606b6e074ec5d3baf39d18',
    tag: 'd0d1c8a799996bf0265b98b5d48ab919',
  },
  { key: gcmKey, iv: gcmIv, aad: '', plain: gcmPlain, cipher: gcmCipher, tag: 'b094dac5d93471bdec1a502270e3cc6c' },
  {
    key: gcmKey,
    iv: gcmIv,
    aad: 'feedfacedeadbeeffeedfacedeadbeefabaddad2',
    plain: gcmPlain.slice(0, 120),
    cipher: gcmCipher.slice(0, 120),
    tag: '76fc6ece0f4e1768cddf8853bb2d551b',
  },
];

// PBKDF2-HMAC-SHA-256: RFC 7914 section 11 (first 32 of its 64 bytes) and the
// widely published "password"/"salt" values.
export const pbkdf2 = [
  { pass: 'passwd', salt: ascii('salt'), iterations: 1, key: '55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc' },
  { pass: 'Password', salt: ascii('NaCl'), iterations: 80000, key: '4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56' },
  { pass: 'password', salt: ascii('salt'), iterations: 1, key: '120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b' },
  { pass: 'password', salt: ascii('salt'), iterations: 2, key: 'ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43' },
  { pass: 'password', salt: ascii('salt'), iterations: 4096, key: 'c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a' },
];

// FIPS 180-2 appendix B.
export const sha256 = [
  { data: '', digest: 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855' },
  { data: ascii('abc'), digest: 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad' },
  {
    data: ascii('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq'),
    digest: '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
  },
];

// RFC 4648 section 10.
export const base64Encode = ['', 'f', 'fo', 'foo', 'foob', 'fooba', 'foobar'].map((t, i) => ({
  bytes: ascii(t),
  text: ['', 'Zg==', 'Zm8=', 'Zm9v', 'Zm9vYg==', 'Zm9vYmE=', 'Zm9vYmFy'][i],
}));

// The WHATWG Infra forgiving-base64 decode: bytes is null where it fails.
export const base64Decode = [
  { text: '', bytes: '' },
  { text: 'YQ==', bytes: '61' },
  { text: 'YQ', bytes: '61' },
  { text: 'YR', bytes: '61' },
  { text: 'YQ=', bytes: null },
  { text: 'YQ===', bytes: null },
  { text: 'Y Q = =', bytes: '61' },
  { text: ' Zm9v\tYm\nFy\f\r', bytes: ascii('foobar') },
  { text: 'Zm8', bytes: '666f' },
  { text: 'Zm8=', bytes: '666f' },
  { text: 'abcde', bytes: null },
  { text: 'a', bytes: null },
  { text: '=', bytes: null },
  { text: '==', bytes: null },
  { text: '====', bytes: null },
  { text: 'ab=c', bytes: null },
  { text: 'YQ==YQ==', bytes: null },
  { text: 'ab-c', bytes: null },
  { text: 'ab_c', bytes: null },
  { text: 'Zm9v\u000bYmFy', bytes: null },
  { text: 'Zm9v\u00a0YmFy', bytes: null },
  { text: '+/+/', bytes: 'fbffbf' },
];

// The WHATWG Encoding Standard's UTF-8 decode (replacement, one BOM dropped).
export const utf8Decode = [
  { bytes: 'efbbbf61', text: 'a' },
  { bytes: 'efbbbfefbbbf61', text: '\ufeffa' },
  { bytes: '61ff62', text: 'a\ufffdb' },
  { bytes: 'c3', text: '\ufffd' },
  { bytes: 'e282', text: '\ufffd' },
  { bytes: 'c0af', text: '\ufffd\ufffd' },
  { bytes: 'eda080', text: '\ufffd\ufffd\ufffd' },
  { bytes: 'f4908080', text: '\ufffd\ufffd\ufffd\ufffd' },
  { bytes: 'eab080f09f9880', text: '\uac00\u{1f600}' },
];
