import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_SHOWN_MS, clockFault } from '../../../app/clock.js';

const MIN = 60000;
const refused = (text) => new Error(text);

describe('clockFault: whether the clock is to blame for a failed cycle, and by how much', () => {
  const rows = [
    // the failure, the node's clock minus ours, what the status says
    ['retrieve refused, node 10 min ahead', refused('unauthorized'), 10 * MIN, { minutes: 10 }],
    ['store refused as stale, node 7.4 min behind', refused('stale'), -7.4 * MIN, { minutes: 7 }],
    ['refused, a minute and a half apart', refused('unauthorized'), 90000, { minutes: 2 }],
    ['refused, exactly a minute apart', refused('unauthorized'), MIN, { minutes: 1 }],
    // The node refused the request's code, not its time.
    ['refused, clocks 59 s apart', refused('unauthorized'), 59000, null],
    ['refused, no node said its time', refused('unauthorized'), null, { minutes: null }],
    ['refused, a node time that is no number', refused('stale'), NaN, { minutes: null }],
    // Only a refusal for time blames the clock, however far off the nodes say it is.
    ['unreachable, nodes 3 hours ahead', refused('node 502'), 180 * MIN, null],
    ['unreachable, no node time', refused('node 502'), null, null],
    ['an unreadable reply, nodes 6 min ahead', refused('bad reply'), 6 * MIN, null],
    ['another refusal', refused('node full'), 2 * MIN, null],
    ['a failure without a text', undefined, null, null],
    // Years off: minutes would say nothing, the clock is still to blame.
    ['refused, node a year ahead', refused('unauthorized'), 365 * 24 * 60 * MIN, { minutes: null }],
    ['refused, a day off at most still counts minutes', refused('unauthorized'), -MAX_SHOWN_MS, { minutes: 1440 }],
  ];
  for (const [name, err, skew, want] of rows) {
    test(name, () => assert.deepEqual(clockFault(err, skew), want));
  }
});
