// Top of the interface: loads the settings, then shows the setup wizard, PIN sign-in or the
// main shell, holds the signed-in user and hooks the interface to the service channel.
import { lazy, Suspense, useCallback, useEffect, useState } from 'react';
import { getLicenseKey, isSetupCompleted, loadConfig } from '../core/config';
import { applyStoredLanguage } from '../core/i18n';
import { PinLogin } from '../auth';
import { loadSetupWizard, useSetupStore } from '../setup';
import { applyStoredTheme } from '../core/themeStore';
import { ToastProvider } from './ToastProvider';
import { ErrorBoundary } from './ErrorBoundary';
import type { SignedInUser } from './MainShell';
import { fnOf, loadSync } from './syncBridge';

const SetupWizard = lazy(loadSetupWizard);
// The shell behind sign-in loads after the first screen shows, so the first screen comes sooner.
const loadShell = () => Promise.all([import('./MainShell'), import('./UpdateBanner')]);
const MainShell = lazy(() => loadShell().then(([m]) => ({ default: m.MainShell })));
const UpdateBanner = lazy(() => loadShell().then(([, m]) => ({ default: m.UpdateBanner })));

type Unsubscribe = () => void;

/** Opens the service channel and subscribes the root's two handlers; gives the undo function. */
async function hookUpChannel(onOtp: () => void, isLive: () => boolean): Promise<Unsubscribe> {
  const mod = await loadSync();
  if (!isLive()) return () => {};
  const connect = fnOf<() => void>(mod, 'connectWebSocket');
  const onServerEvent = fnOf<(type: string, handler: (m: unknown) => void) => Unsubscribe>(mod, 'onServerEvent');
  const disconnect = fnOf<() => void>(mod, 'disconnectWebSocket');
  const handleRemoteCommand = fnOf<(m: unknown) => unknown>(mod, 'handleRemoteCommand');
  if (!connect || !onServerEvent) return () => {};
  connect();
  const subscriptions = [onServerEvent('otp_generated', () => onOtp())];
  if (handleRemoteCommand) {
    subscriptions.push(
      onServerEvent('remote_command', (message) => {
        void Promise.resolve(handleRemoteCommand(message)).catch((e) => console.error('[WS] remote command failed:', e));
      }),
    );
  }
  return () => {
    subscriptions.forEach((off) => off());
    disconnect?.();
  };
}

export function AppRoot() {
  const [settingsLoaded, setSettingsLoaded] = useState(false);
  const [user, setUser] = useState<SignedInUser | null>(null);
  const [otpMode, setOtpMode] = useState(false);
  const wizardDone = useSetupStore((s) => s.isCompleted);

  useEffect(() => {
    let live = true;
    void loadConfig()
      .catch(() => undefined)
      .then(() => {
        if (!live) return;
        applyStoredLanguage();
        applyStoredTheme();
        setSettingsLoaded(true);
      });
    return () => {
      live = false;
    };
  }, []);

  const ready = settingsLoaded && (wizardDone || isSetupCompleted());

  useEffect(() => {
    if (!ready || !getLicenseKey()) return;
    let live = true;
    let undo: Unsubscribe = () => {};
    void hookUpChannel(
      () => {
        setOtpMode(true);
        setUser(null);
      },
      () => live,
    )
      .then((off) => {
        if (live) undo = off;
        else off();
      })
      .catch((e) => console.error('[WS] channel unavailable:', e));
    return () => {
      live = false;
      undo();
    };
  }, [ready]);

  const onLogin = useCallback((id: number, name: string, role: string) => {
    setUser({ id, name, role });
    setOtpMode(false);
  }, []);
  const onLogout = useCallback(() => setUser(null), []);

  // Once the sign-in screen shows, the shell behind it loads in the background.
  useEffect(() => {
    if (ready && !user) void loadShell().catch(() => undefined);
  }, [ready, user]);

  // Nothing shows until the settings are read: only then is it known whether setup is done.
  if (!settingsLoaded) return null;
  if (!ready) {
    return (
      <ToastProvider key="pre-sign-in">
        <Suspense fallback={null}>
          <SetupWizard />
        </Suspense>
      </ToastProvider>
    );
  }
  if (!user) {
    return (
      <ToastProvider key="pre-sign-in">
        <PinLogin onLogin={onLogin} initialMode={otpMode ? 'otp' : 'pin'} />
      </ToastProvider>
    );
  }
  return (
    <ErrorBoundary>
      <ToastProvider>
        <Suspense fallback={null}>
          <UpdateBanner />
          <MainShell user={user} onLogout={onLogout} />
        </Suspense>
      </ToastProvider>
    </ErrorBoundary>
  );
}
