// The page's script: the view takes its place, then the app starts.
import { startView } from './start.js';
import { boot } from '../app/boot.js';

startView();
boot();
