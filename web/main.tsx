// Entry of the interface. The window's setImmediate comes before anything loads React's scheduler,
// then the window's paint mode and the stylesheet; the translation facility and the theme store are
// set up while this script is evaluated, so the first frame already has its language and theme.
import './core/immediate';
import './core/windowPaint';
import './shell/styles/fonts.css';
import './shell/styles/tokens.css';
import './shell/styles/base.css';
import './core/i18n';
import './core/themeStore';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './shell/AppRoot';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
