// Guided-tour state. The overlay that shows the steps is mounted by the main shell.
import { create } from 'zustand';
import { getConfigSync, setConfig } from './config';

type Navigate = (pageId: string) => void;

interface TourState {
  isTourActive: boolean;
  currentStepIndex: number;
  currentSection: string | null;
  totalSteps: number;
  onNavigate: Navigate | null;
  startTour: (section?: string | null, navigate?: Navigate | null) => void;
  nextStep: () => void;
  prevStep: () => void;
  skipTour: () => void;
  setTotalSteps: (n: number) => void;
  setCurrentStep: (n: number) => void;
  isTourCompleted: () => boolean;
}

export const useTourStore = create<TourState>((set, get) => ({
  isTourActive: false,
  currentStepIndex: 0,
  currentSection: null,
  totalSteps: 0,
  onNavigate: null,
  startTour: (section = null, navigate = null) =>
    set({ isTourActive: true, currentStepIndex: 0, currentSection: section ?? null, onNavigate: navigate ?? null }),
  nextStep: () => {
    const { currentStepIndex, totalSteps } = get();
    if (currentStepIndex >= totalSteps - 1) {
      set({ isTourActive: false, currentStepIndex: 0 });
      void setConfig('tour_completed', 'true');
    } else {
      set({ currentStepIndex: currentStepIndex + 1 });
    }
  },
  prevStep: () => set((s) => ({ currentStepIndex: Math.max(0, s.currentStepIndex - 1) })),
  skipTour: () => {
    set({ isTourActive: false, currentStepIndex: 0 });
    void setConfig('tour_completed', 'true');
  },
  setTotalSteps: (n) => set({ totalSteps: n }),
  setCurrentStep: (n) => set({ currentStepIndex: n }),
  isTourCompleted: () => getConfigSync('tour_completed', '') === 'true',
}));
