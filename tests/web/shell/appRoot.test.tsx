// @vitest-environment jsdom
// The root after sign-in: the shell, loaded in the background while the sign-in screen shows, is
// drawn in the commit that signs the user in. A lazy shell suspends for a moment even when its
// files are in, and React holds back what it shows until 300 ms after that.
import { expect, test, vi } from 'vitest';
import { act } from 'react';
import { createRoot } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

vi.mock('../../../web/core/db', () => ({ getDb: vi.fn(async () => ({})) }));
vi.mock('../../../web/core/config', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  loadConfig: vi.fn(async () => {}),
  isSetupCompleted: () => true,
  getLicenseKey: () => '',
}));
vi.mock('../../../web/auth', () => ({
  PinLogin: ({ onLogin }: { onLogin: (id: number, name: string, role: string) => void }) => (
    <button type="button" data-testid="sign-in" onClick={() => onLogin(1, 'x', 'cashier')} />
  ),
}));
vi.mock('../../../web/shell/MainShell', () => ({ MainShell: () => <div data-testid="shell" /> }));
vi.mock('../../../web/shell/UpdateBanner', () => ({ UpdateBanner: () => null }));

const { AppRoot } = await import('../../../web/shell/AppRoot');

test('signing in shows the loaded shell in the same commit', async () => {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  await act(async () => root.render(<AppRoot />));
  await vi.waitFor(() => expect(host.querySelector('[data-testid="sign-in"]')).not.toBeNull());
  // The shell's files, which the sign-in screen starts loading.
  await act(async () => {
    await Promise.all([import('../../../web/shell/MainShell'), import('../../../web/shell/UpdateBanner')]);
  });
  act(() => (host.querySelector('[data-testid="sign-in"]') as HTMLElement).click());
  expect(host.querySelector('[data-testid="shell"]')).not.toBeNull();
  act(() => root.unmount());
  host.remove();
});
