// Top of the interface: opens the database and loads the settings, then shows the setup wizard,
// PIN sign-in or the main shell (or the error screen of a database that cannot be opened),
// holds the signed-in user and hooks the interface to the service channel.
import { lazy, Suspense, useCallback, useEffect, useMemo, useState } from 'react';
import { getLicenseKey, isSetupCompleted, loadConfig } from '../core/config';
import { getDb } from '../core/db';
import { applyStoredLanguage } from '../core/i18n';
import { PinLogin } from '../auth';
import { loadSetupWizard, useSetupStore } from '../setup';
import { applyStoredTheme } from '../core/themeStore';
import { ToastProvider } from './ToastProvider';
import { ErrorBoundary } from './ErrorBoundary';
import { DatabaseErrorScreen } from './DatabaseErrorScreen';
import type { SignedInUser } from './MainShell';
import { fnOf, loadSync } from './syncBridge';

const SetupWizard = lazy(loadSetupWizard);
// The shell behind sign-in loads after the first screen shows, so the first screen comes sooner.
// Once loaded it is drawn as it is, so it shows at once: a lazy one suspends for a moment even when
// its files are in, and React holds back what it then shows until 300 ms after.
let shellFiles: [typeof import('./MainShell'), typeof import('./UpdateBanner')] | null = null;
const loadShell = () =>
  Promise.all([import('./MainShell'), import('./UpdateBanner')]).then((files) => {
    shellFiles = files;
    return files;
  });
const LazyMainShell = lazy(() => loadShell().then(([m]) => ({ default: m.MainShell })));
const LazyUpdateBanner = lazy(() => loadShell().then(([, m]) => ({ default: m.UpdateBanner })));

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

  // The database is opened (and brought up to date) before anything else reads or writes it. A
  // database that cannot be opened is not a fresh install: it gets its own screen, never the wizard.
  const [openError, setOpenError] = useState<string | null>(null);
  const [openAttempt, setOpenAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    void getDb().then(
      () =>
        loadConfig()
          .catch(() => undefined)
          .then(() => {
            if (!live) return;
            applyStoredLanguage();
            applyStoredTheme();
            setOpenError(null);
            setSettingsLoaded(true);
          }),
      (e: unknown) => {
        if (!live) return;
        setOpenError(e instanceof Error ? e.message : String(e));
      },
    );
    return () => {
      live = false;
    };
  }, [openAttempt]);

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
  // Chosen once per sign-in, so the shell is never swapped (and remounted) while it is in use.
  const { MainShell, UpdateBanner } = useMemo(
    () => ({ MainShell: shellFiles?.[0].MainShell ?? LazyMainShell, UpdateBanner: shellFiles?.[1].UpdateBanner ?? LazyUpdateBanner }),
    [user],
  );

  // Once the sign-in screen shows, the shell behind it loads in the background.
  useEffect(() => {
    if (ready && !user) void loadShell().catch(() => undefined);
  }, [ready, user]);

  if (openError !== null) {
    return <DatabaseErrorScreen error={openError} onRetry={() => setOpenAttempt((n) => n + 1)} />;
  }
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
