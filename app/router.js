// Which screen is shown. Drawing it is the view's business.
import { S } from './state.js';
import { screen } from './screen.js';

/** The screens: "welcome", "pass", "phrase", "restore", "unlock", "main", "busy", "unsupported". */
export function go(name) {
  S.screen = name;
  screen.render();
}
