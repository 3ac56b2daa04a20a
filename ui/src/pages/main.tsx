// Main window page.
import '../shell/styles.css';
import '../shell/fonts.css';
import { startMainWindow } from './main-window';

startMainWindow(document.getElementById('root')!);
