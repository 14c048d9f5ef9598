// Entry of the page bundle: the script runs once both containers exist.
import { boot } from './boot.js';

boot();
