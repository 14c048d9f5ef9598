// The cryptographic core's public names; other areas import only from here.
export { te, td, tdScript, HEX, hex, unhex, b64, unb64, concat } from './bytes.js';
export { isRecord, jsonText } from './json.js';
export { rand, sha256, hkdf, pbkdf2, seal, open, importSealKey, hmacSign, hmacVerify } from './primitives.js';
export { X25519_LEN, PKCS8_X25519, xPriv, xPubFromPriv, dh, ephemeral } from './x25519.js';
export { CONS, VOWS, WORD_RE, SEED_LEN, newSeed, seedToPhrase, phraseToSeed } from './phrase.js';
export { SALT, identityFromSeed, isAccountId } from './identity.js';
export { PAD, MIN_ENVELOPE, sealMessage, openMessage } from './envelope.js';
export { FRAME_OK, FRAME_FAIL, onionBuild, onionPeel, onionOpenReply, onionRequest } from './onion.js';
export { authKey, authMessage } from './auth.js';
export { swarmFor } from './swarm.js';
