import { test } from 'node:test';
import assert from 'node:assert/strict';
import { te, td, tdScript, HEX, hex, unhex, b64, unb64, concat, jsonText } from '../../../core/index.js';
import { vectors } from './fixtures.js';

const P = vectors('primitives');
const bytes = (...b) => Uint8Array.from(b);

test('UTF-8: encoding never fails and decoding replaces malformed input', () => {
  assert.deepEqual(te('a\u00e9\uac00\u{1f600}'), bytes(0x61, 0xc3, 0xa9, 0xea, 0xb0, 0x80, 0xf0, 0x9f, 0x98, 0x80));
  assert.deepEqual(te('x\ud800y'), bytes(0x78, 0xef, 0xbf, 0xbd, 0x79), 'lone surrogate becomes U+FFFD');
  assert.deepEqual(te('\udc00'), bytes(0xef, 0xbf, 0xbd));
  for (const c of P.utf8_decode) assert.equal(td(unhex(c.bytes)), c.text, c.bytes);
});

test('UTF-8 decoded by the script gives what td gives, malformed input and BOM included', () => {
  const cases = [
    ...P.utf8_decode.map((c) => unhex(c.bytes)),
    te('a\u00e9\u07ff\u0800\uac00\uffff\u{10000}\u{1f600}\u{10ffff}'),
    bytes(0xef, 0xbb, 0xbf, 0x61),
    bytes(0xef, 0xbb, 0xbf, 0xef, 0xbb, 0xbf),
    bytes(0xc0, 0x80), bytes(0xc1, 0xbf), bytes(0xe0, 0x9f, 0xbf), bytes(0xed, 0xa0, 0x80), bytes(0xf0, 0x8f, 0xbf, 0xbf),
    bytes(0xf4, 0x90, 0x80, 0x80), bytes(0xf5, 0x80, 0x80, 0x80), bytes(0xc3), bytes(0xe2, 0x82), bytes(0xf0, 0x9f, 0x98),
    bytes(0x80), bytes(0x61, 0xff, 0x62),
    new Uint8Array(0),
    // Longer than one turn into text, with a pair across the boundary.
    te(`${'x'.repeat(8191)}\u{1f600}${'天'.repeat(5000)}`),
  ];
  for (const b of cases) assert.equal(tdScript(b), td(b), hex(b.subarray(0, 16)));
});

test('hex: lower case, one piece, from the HEX table', () => {
  assert.equal(HEX.length, 256);
  assert.equal(HEX[0], '00');
  assert.equal(HEX[10], '0a');
  assert.equal(HEX[255], 'ff');
  assert.equal(hex(new Uint8Array(0)), '');
  assert.equal(hex(bytes(0x00, 0xff, 0x0a)), '00ff0a');
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  assert.equal(hex(all), HEX.join(''));
  assert.equal(hex(all).length, 512);
});

test('unhex reads either case and refuses everything else with "bad hex"', () => {
  const good = [
    ['', []],
    ['00ff0a', [0, 255, 10]],
    ['ABcdEF', [0xab, 0xcd, 0xef]],
  ];
  for (const [text, out] of good) assert.deepEqual(unhex(text), Uint8Array.from(out), text);
  const bad = ['0', 'abc', '0x00', ' 00', '00 ', 'gg', '0g', '\u0660\u0661', null, undefined, 12, ['00'], bytes(0, 0)];
  for (const value of bad) assert.throws(() => unhex(value), { message: 'bad hex' }, String(value));
  assert.deepEqual(unhex(hex(Uint8Array.from({ length: 256 }, (_, i) => i))), Uint8Array.from({ length: 256 }, (_, i) => i));
});

test('b64 gives the RFC 4648 texts and matches a one-pass encoder at every slice boundary', () => {
  for (const c of P.base64_encode) assert.equal(b64(unhex(c.bytes)), c.text, c.bytes);
  assert.equal(b64(bytes(0xfb, 0xff, 0xbf)), '+/+/', 'standard alphabet');
  for (const n of [0x7fff, 0x8000, 0x8001, 3 * 0x8000 + 2, 200_000]) {
    const input = Uint8Array.from({ length: n }, (_, i) => (i * 7 + (i >> 8)) & 255);
    assert.equal(b64(input), Buffer.from(input).toString('base64'), `length ${n}`);
  }
});

test('unb64 is the forgiving decode: whitespace and missing padding accepted, the rest refused', () => {
  for (const c of P.base64_decode) {
    if (c.bytes === null) assert.throws(() => unb64(c.text), Error, JSON.stringify(c.text));
    else assert.deepEqual(unb64(c.text), unhex(c.bytes), JSON.stringify(c.text));
  }
  // One byte: four characters ending in "==", read back with or without them.
  assert.equal(b64(bytes(0x61)), 'YQ==');
  for (const text of ['YQ==', 'YQ', 'Y\nQ=\r\n=', ' YQ ']) assert.deepEqual(unb64(text), bytes(0x61), JSON.stringify(text));
  for (const value of [null, undefined, 0, bytes(0x59, 0x51)]) assert.throws(() => unb64(value), Error, String(value));
  const big = Uint8Array.from({ length: 100_000 }, (_, i) => i & 255);
  assert.deepEqual(unb64(b64(big)), big);
});

test('concat joins in order and leaves its inputs alone', () => {
  const a = bytes(1, 2);
  const b = bytes(3);
  const out = concat(a, new Uint8Array(0), b, a);
  assert.deepEqual(out, bytes(1, 2, 3, 1, 2));
  out[0] = 9;
  assert.deepEqual(a, bytes(1, 2));
  assert.deepEqual(concat(), new Uint8Array(0));
  assert.deepEqual(concat(bytes(5).subarray(0, 1)), bytes(5));
});

test('compact JSON: order kept, absent members left out, only mandatory escapes', () => {
  const cases = [
    [{ m: 'store', to: 'ab', data: 'QQ==', ts: 1765432109876 }, '{"m":"store","to":"ab","data":"QQ==","ts":1765432109876}'],
    [{ b: 1, a: 2 }, '{"b":1,"a":2}'],
    [{ a: 1, gone: undefined, b: [1, 'x', null, true] }, '{"a":1,"b":[1,"x",null,true]}'],
    [{}, '{}'],
    ['"\\', '"\\"\\\\"'],
    ['\b\t\n\f\r', '"\\b\\t\\n\\f\\r"'],
    ['\u0000\u001f\u000b', '"\\u0000\\u001f\\u000b"'],
    ['\ud800x\udfff', '"\\ud800x\\udfff"'],
    ['/\u007f é 한 \u{1f600} \u2028', '"/\u007f é 한 \u{1f600} \u2028"'],
    [-0, '0'],
    [2 ** 53 - 1, '9007199254740991'],
  ];
  for (const [value, text] of cases) assert.equal(jsonText(value), text, text);
  for (const c of P.json) assert.equal(jsonText(c.value), c.text);
  assert.throws(() => jsonText(undefined), TypeError);
});
