import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CHECK_CHARS, checkedId, readId, safetyCode } from '../../../app/safety.js';

const A = 'a'.repeat(64);
const B = 'b'.repeat(64);
const ID = '0123456789abcdef'.repeat(4);

// Changes the character at `i` to another hex digit.
const typo = (s, i) => s.slice(0, i) + (s[i] === '0' ? '1' : '0') + s.slice(i + 1);

describe('the checked form of an ID', () => {
  test('is the ID and its check characters, fixed so that other versions agree', async () => {
    assert.equal(await checkedId(A), `${A}e0e7`);
    assert.equal((await checkedId(ID)).length, 64 + CHECK_CHARS);
  });

  test('reading: plain and checked IDs, in capitals and across lines, give the ID, and say whether check characters vouched for it', async () => {
    const checked = await checkedId(ID);
    const split = checked.toUpperCase().match(/.{1,17}/g).join('\n ');
    const cases = [[ID, false], [checked, true], [split, true], [` ${ID.toUpperCase()}\t`, false]];
    for (const [text, vouched] of cases) assert.deepEqual(await readId(text), { id: ID, checked: vouched }, text);
  });

  test('reading: what is refused, and why', async () => {
    const checked = await checkedId(ID);
    const cases = [
      ['a typo in the ID', typo(checked, 10), 'new.sum'],
      ['a typo in the check characters', typo(checked, 65), 'new.sum'],
      ['two characters swapped', checked.slice(0, 2) + checked[3] + checked[2] + checked.slice(4), 'new.sum'],
      ['a check character missing', checked.slice(0, -1), 'new.bad'],
      ['one character too many', `${checked}0`, 'new.bad'],
      ['63 characters', ID.slice(1), 'new.bad'],
      ['not hex', `${ID.slice(0, -1)}g`, 'new.bad'],
      ['nothing', '', 'new.bad'],
    ];
    for (const [name, text, problem] of cases) assert.deepEqual(await readId(text), { problem }, name);
  });
});

describe('the safety code', () => {
  test('is the same on both sides: 60 digits in twelve groups of five, fixed so that other versions agree', async () => {
    const code = await safetyCode(A, B);
    assert.deepEqual(await safetyCode(B, A), code);
    assert.equal(code.join(''), '783718022982201957000304966754662615792608524773761924179446');
    assert.ok(code.every((g) => /^\d{5}$/.test(g)));
  });

  test('differs for another pair of accounts', async () => {
    assert.notDeepEqual(await safetyCode(A, ID), await safetyCode(A, B));
  });
});
