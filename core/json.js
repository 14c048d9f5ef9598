// Compact JSON text as every peer writes it: no whitespace, members in the
// order the record lists them, members without a value left out, only the
// mandatory escapes (lower-case \u hex), everything else as itself.
// JSON.stringify does exactly this for the plain records the system writes.

/** True for a JSON object: not null, not an array. */
export const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** Compact JSON text of a value; fails for a value that has no JSON form. */
export function jsonText(value) {
  const text = JSON.stringify(value);
  if (text === undefined) throw new TypeError('value has no JSON form');
  return text;
}
