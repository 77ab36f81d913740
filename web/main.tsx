// Entry of the interface. Stylesheet first; the translation facility and the theme store are
// set up while this script is evaluated, so the first frame already has its language and theme.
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
