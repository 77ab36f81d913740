// React's scheduler runs its work from a MessageChannel message unless the page has a setImmediate.
// In the desktop window (WebKitGTK) every MessageChannel message is carried by WebKit's network
// process, so while that process is busy or stalled the page's answered reads wait, undrawn, for
// it. The window's page is given a setImmediate built on its own window.postMessage, which stays
// inside the web process; the scheduler then takes it (it checks once, as it is first loaded, so
// this module runs before React). Browsers keep their own MessageChannel.

type Immediate = (run: (...args: unknown[]) => void, ...args: unknown[]) => number;

const TAG = 'pos:immediate';

if (typeof window !== 'undefined' && location.protocol === 'pos:' && typeof (window as { setImmediate?: unknown }).setImmediate === 'undefined') {
  const queue: (() => void)[] = [];
  let ids = 0;
  window.addEventListener(
    'message',
    (event) => {
      if (event.source !== window || event.data !== TAG) return;
      event.stopImmediatePropagation();
      // One message per callback: a callback that throws leaves the rest to their own messages.
      queue.shift()?.();
    },
    true,
  );
  const setImmediate: Immediate = (run, ...args) => {
    queue.push(() => run(...args));
    window.postMessage(TAG, '*');
    return ++ids;
  };
  (window as unknown as { setImmediate: Immediate }).setImmediate = setImmediate;
}

export {};
