// The relay network's public names; other areas import only from here.
export { DEFAULTS, MAX_DIRECTORY, MAX_DIRECTORY_BYTES, MAX_ONION_REPLY_BYTES } from './limits.js';
export {
  REFUSAL, HOP_FAILURE, MAX_FAILURE_TEXT, isNodeKey, isNodeEntry, filterDirectory,
  storeRequest, replicaRequest, retrieveRequest, deleteRequest, WAIT_MAX_MS, waitOf, MAX_HOPS,
} from './protocol.js';
export { MailboxStore, TTL_MIN_S } from './mailbox-store.js';
export { MailboxWaiters } from './mailbox-waiters.js';
export { NodeCore } from './node-core.js';
export { LumrikClient, SWARM_SIZE, MAX_PARTS, STRAY_EVERY, CROSS_CHECK } from './client.js';
export { HttpTransport, HTTP_TIMEOUT_MS, PATH_ALLOWANCE_MS } from './http-transport.js';
export { SimNetwork, SIM_URL_PREFIX, SWEEP_EVERY_MS } from './sim-network.js';
