// Runs the core's conformance checks (conformance.js, against the shared
// vectors) inside the browser engines the page meets: headless Chromium and
// WebKitGTK's MiniBrowser under Xvfb. Exits non-zero on any failure.
//
//   node tests/unit/core/engines.js [chromium] [webkit]

import { fileURLToPath } from 'node:url';
import { runInEngines } from '../engines-kit.js';

const ENTRY = `
import { conformance } from './conformance.js';
import primitives from '../../vectors/primitives.json';
import identity from '../../vectors/identity.json';
import envelope from '../../vectors/envelope.json';
import onion from '../../vectors/onion.json';
import auth from '../../vectors/auth.json';
import swarm from '../../vectors/swarm.json';
globalThis.runChecks = async () => {
  try {
    if (!globalThis.crypto || !crypto.subtle) return { failures: ['no WebCrypto in this context'] };
    return { failures: await conformance({ primitives, identity, envelope, onion, auth, swarm }) };
  } catch (e) {
    return { failures: ['crashed: ' + e.message] };
  }
};
`;

await runInEngines(ENTRY, fileURLToPath(new URL('.', import.meta.url)), 'core checks');
