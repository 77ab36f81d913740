// Crash boundary of the signed-in interface: records the crash and shows the crash screen.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { CrashScreen } from './CrashScreen';
import { appendCrashRecord, crashRecord } from './crashLog';

interface Props {
  children?: ReactNode;
}

interface State {
  hasError: boolean;
  error: unknown;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { hasError: false, error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('💥 ErrorBoundary caught:', error, info.componentStack);
    appendCrashRecord(crashRecord(error, info.componentStack));
  }

  handleRestart = (): void => {
    this.setState({ hasError: false, error: null });
  };

  handleFullReload = (): void => {
    window.location.reload();
  };

  render(): ReactNode {
    if (this.state.hasError) {
      return <CrashScreen error={this.state.error} onRetry={this.handleRestart} onReload={this.handleFullReload} />;
    }
    return this.props.children;
  }
}
