// The recovery phrase as a numbered list of its nine words.
import { h } from './toolkit.js';

export function phraseGrid(phrase) {
  return h(
    'ol',
    { class: 'words' },
    phrase.split(' ').map((word, i) => h('li', null, h('span', { class: 'n' }, String(i + 1)), word)),
  );
}
