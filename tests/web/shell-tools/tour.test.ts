// Guided tour: the overlay's geometry, the step list and its section bookkeeping.
import { describe, expect, test, vi } from 'vitest';
import {
  finishedSectionAt, firstStepOfSection, sectionDoneNotice, stepsInUse, tourGeometry, tourSections, tourSteps,
  type Rect,
} from '../../../web/shell/tour';

const rect = (left: number, top: number, width: number, height: number): Rect => ({ left, top, width, height });

describe('geometry', () => {
  // W × H = 1280 × 800 unless given; tooltip width T = 320.
  test.each<[string, Rect | null, string, number, number, { hole: Rect; tooltip: { left: number; top: number; width: number } }]>([
    ['no target: centred 300 × 120 hole', null, 'bottom', 1280, 800,
      { hole: rect(490, 340, 300, 120), tooltip: { left: 480, top: 476, width: 320 } }],
    ['bottom, room below', rect(100, 100, 200, 50), 'bottom', 1280, 800,
      { hole: rect(92, 92, 216, 66), tooltip: { left: 40, top: 174, width: 320 } }],
    ['bottom near the bottom edge goes above the hole', rect(600, 700, 100, 40), 'bottom', 1280, 800,
      { hole: rect(592, 692, 116, 56), tooltip: { left: 490, top: 476, width: 320 } }],
    ['bottom, left clamp at 16', rect(0, 100, 20, 20), 'bottom', 1280, 800,
      { hole: rect(-8, 92, 36, 36), tooltip: { left: 16, top: 144, width: 320 } }],
    ['bottom, right clamp at W − T − 16', rect(1260, 100, 20, 20), 'bottom', 1280, 800,
      { hole: rect(1252, 92, 36, 36), tooltip: { left: 944, top: 144, width: 320 } }],
    ['top, room above', rect(600, 500, 100, 40), 'top', 1280, 800,
      { hole: rect(592, 492, 116, 56), tooltip: { left: 490, top: 276, width: 320 } }],
    ['top near the top edge goes below (then the 50 px floor)', rect(600, 20, 100, 10), 'top', 1280, 800,
      { hole: rect(592, 12, 116, 26), tooltip: { left: 490, top: 54, width: 320 } }],
    ['right side of a right-hand sidebar item flips to its left', rect(1100, 300, 160, 40), 'right', 1280, 800,
      { hole: rect(1092, 292, 176, 56), tooltip: { left: 756, top: 240, width: 320 } }],
    ['right with room', rect(100, 300, 100, 40), 'right', 1280, 800,
      { hole: rect(92, 292, 116, 56), tooltip: { left: 224, top: 240, width: 320 } }],
    ['right with room on neither side goes below, centred', rect(200, 300, 880, 40), 'right', 1280, 800,
      { hole: rect(192, 292, 896, 56), tooltip: { left: 480, top: 364, width: 320 } }],
    ['left with room', rect(700, 300, 100, 40), 'left', 1280, 800,
      { hole: rect(692, 292, 116, 56), tooltip: { left: 356, top: 240, width: 320 } }],
    ['left without room flips right', rect(100, 300, 100, 40), 'left', 1280, 800,
      { hole: rect(92, 292, 116, 56), tooltip: { left: 224, top: 240, width: 320 } }],
    ['left with room on neither side goes below', rect(200, 300, 880, 40), 'left', 1280, 800,
      { hole: rect(192, 292, 896, 56), tooltip: { left: 480, top: 364, width: 320 } }],
    ['unknown placement: centre of the window', rect(10, 10, 10, 10), 'middle', 1280, 800,
      { hole: rect(2, 2, 26, 26), tooltip: { left: 480, top: 320, width: 320 } }],
    ['narrow window: tooltip W − 32 wide', rect(50, 100, 40, 20), 'bottom', 300, 800,
      { hole: rect(42, 92, 56, 36), tooltip: { left: 16, top: 144, width: 268 } }],
    ['top never below H − 220', rect(600, 900, 50, 50), 'bottom', 1280, 800,
      { hole: rect(592, 892, 66, 66), tooltip: { left: 465, top: 580, width: 320 } }],
  ])('%s', (_name, target, placement, W, H, want) => {
    expect(tourGeometry(target, placement, W, H)).toEqual(want);
  });
});

describe('steps and sections', () => {
  test('29 steps in 15 sections, sections in order of their first step, ids unique', () => {
    expect(tourSteps).toHaveLength(29);
    expect(new Set(tourSteps.map((s) => s.id)).size).toBe(29);
    const firstSeen = [...new Set(tourSteps.map((s) => s.section))];
    expect(firstSeen).toEqual([...tourSections]);
    expect(tourSections).toHaveLength(15);
    // A section's steps are consecutive.
    for (const section of tourSections) {
      const at = tourSteps.map((s, i) => (s.section === section ? i : -1)).filter((i) => i >= 0);
      expect(at.at(-1)! - at[0] + 1).toBe(at.length);
    }
  });

  test.each([
    ['from step 3 to step 4 the dashboard is done', 3, 'dashboard'],
    ['inside a section nothing is done', 2, null],
    ['step 1 finishes nothing', 0, null],
    ['a jump to step 28 marks the section before it in the list', 27, 'shifts'],
  ])('%s', (_name, index, section) => {
    expect(finishedSectionAt(tourSteps, index)).toBe(section);
  });

  test('section dots point at the first step in the full list; one section in use is its steps only', () => {
    expect(firstStepOfSection('settings')).toBe(27);
    expect(firstStepOfSection('dashboard')).toBe(0);
    expect(stepsInUse(null)).toBe(tourSteps);
    expect(stepsInUse('sales').map((s) => s.id)).toEqual(['sale-1', 'sale-2', 'sale-3', 'sale-4', 'sale-5']);
    expect(sectionDoneNotice('dashboard')).toBe('✅ لوحة التحكم — تم!');
    expect(sectionDoneNotice('unknown')).toBe('✅ unknown — تم!');
  });
});

describe('tour store', () => {
  test('steps forward and back within bounds; the end and a skip record the tour as seen even when the write fails', async () => {
    const { useTourStore } = await import('../../../web/core/tourStore');
    const { resetConfigForTests } = await import('../../../web/core/config');
    resetConfigForTests(); // no host: every settings write fails, the cache still follows
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = useTourStore.getState;
    const navigate = vi.fn();

    store().startTour(null, navigate);
    store().setTotalSteps(3);
    expect(store()).toMatchObject({ isTourActive: true, currentStepIndex: 0, currentSection: null, onNavigate: navigate });
    store().prevStep();
    expect(store().currentStepIndex).toBe(0);
    store().nextStep();
    store().nextStep();
    expect(store().currentStepIndex).toBe(2);
    expect(store().isTourCompleted()).toBe(false);
    store().nextStep();
    expect(store()).toMatchObject({ isTourActive: false, currentStepIndex: 0, onNavigate: navigate });
    await vi.waitFor(() => expect(store().isTourCompleted()).toBe(true));

    resetConfigForTests();
    store().startTour('sales');
    store().setCurrentStep(2);
    expect(store()).toMatchObject({ isTourActive: true, currentStepIndex: 2, currentSection: 'sales', onNavigate: null });
    store().skipTour();
    expect(store()).toMatchObject({ isTourActive: false, currentStepIndex: 0, currentSection: 'sales' });
    await vi.waitFor(() => expect(store().isTourCompleted()).toBe(true));
    errors.mockRestore();
  });
});
