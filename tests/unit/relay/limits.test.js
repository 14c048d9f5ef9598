// The node limits are one set of figures in two languages, pinned by the
// shared limits vector: the page's node and relayd start with exactly these,
// and the app never cuts a directory that a relayd serves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DEFAULTS, MAX_DIRECTORY } from '../../../relay/index.js';
import { vectors } from '../core/fixtures.js';

test('the page\'s node starts with the pinned limits and reads as many nodes as relayd knows', () => {
  const pinned = vectors('limits');
  assert.deepEqual({ ...DEFAULTS }, pinned.defaults);
  assert.equal(MAX_DIRECTORY, pinned.maxDirectory);
});
