import { createRoot } from 'react-dom/client';
import { invoke } from './core/ipc';

// Placeholder entry until the application shell lands.
function App() {
  return <div id="app-ready">تالفورين</div>;
}

createRoot(document.getElementById('root')!).render(<App />);
void invoke<string>('plugin:app|version').then((v) => {
  document.documentElement.dataset.version = v;
});
