// The node cap and the app's directory cap are one figure in two languages:
// the app must never cut a directory that a relayd serves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { MAX_DIRECTORY } from '../../../relay/index.js';

test('relayd knows no more nodes than the app reads of a directory', () => {
  const header = readFileSync(new URL('../../../relayd/core/include/relayd/limits.hpp', import.meta.url), 'utf8');
  const found = /constexpr std::size_t MAX_DIRECTORY = (\d+);/.exec(header);
  assert.ok(found, 'relayd names MAX_DIRECTORY');
  assert.equal(Number(found[1]), MAX_DIRECTORY);
});
