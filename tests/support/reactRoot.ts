// A React root on a fresh element of the jsdom document, for component tests.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface Mounted {
  host: HTMLDivElement;
  root: Root;
  /** Unmounts the root and removes its element. */
  remove: () => void;
}

export function mountRoot(): Mounted {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  return {
    host,
    root,
    remove: () => {
      act(() => root.unmount());
      host.remove();
    },
  };
}
