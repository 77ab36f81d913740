// The guided tour's layer: dark panels around a spotlight hole, a tooltip with the step, section
// dots, a progress bar and short notices. Positions come from tourGeometry.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { ChevronLeft, ChevronRight, X } from 'lucide-react';
import {
  finishedSectionAt, firstStepOfSection, sectionDoneNotice, sectionLabel, stepsInUse, tourGeometry, tourSections,
  TOUR_FINAL_NOTICE, type Rect,
} from './tour';
import { useTourStore } from '../core/tourStore';

const NAVIGATE_WAIT_MS = 400;
const SCROLL_WAIT_MS = 300;
const SECTION_NOTICE_MS = 2_000;
const FINAL_NOTICE_MS = 3_000;

const KEYFRAMES = `
@keyframes tour-pulse {
  0%, 100% { opacity: 1; box-shadow: 0 0 0 0 rgba(59,130,246,0.4); }
  50% { opacity: 0.7; box-shadow: 0 0 0 6px rgba(59,130,246,0); }
}
@keyframes tour-msg {
  from { transform: translate(-50%, -50%) scale(0.7); opacity: 0; }
  to { transform: translate(-50%, -50%) scale(1); opacity: 1; }
}`;

export function TourOverlay({ onNavigate }: { onNavigate?: (pageId: string) => void }) {
  const isTourActive = useTourStore((s) => s.isTourActive);
  const currentStepIndex = useTourStore((s) => s.currentStepIndex);
  const currentSection = useTourStore((s) => s.currentSection);
  const skipTour = useTourStore((s) => s.skipTour);
  const nextStep = useTourStore((s) => s.nextStep);
  const prevStep = useTourStore((s) => s.prevStep);
  const setTotalSteps = useTourStore((s) => s.setTotalSteps);
  const setCurrentStep = useTourStore((s) => s.setCurrentStep);

  const [spot, setSpot] = useState<Rect | null>(null);
  const [visible, setVisible] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [done, setDone] = useState<ReadonlySet<string>>(() => new Set());
  const [size, setSize] = useState(() => ({ W: window.innerWidth, H: window.innerHeight }));
  const live = useRef(true);
  // Every delayed step of the tour; cleared when the overlay goes, so none runs after it.
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  // What a shown notice finishes with (ending the tour) still happens when the overlay goes first.
  const onNoticeEnd = useRef<(() => void) | null>(null);
  const lastIndex = useRef<number | null>(null);

  const steps = useMemo(() => stepsInUse(currentSection), [currentSection]);
  const step = isTourActive ? steps[currentStepIndex] : undefined;

  useEffect(() => {
    live.current = true;
    const pending = timers.current;
    return () => {
      live.current = false;
      for (const t of pending) clearTimeout(t);
      pending.clear();
      const end = onNoticeEnd.current;
      onNoticeEnd.current = null;
      end?.();
    };
  }, []);

  const later = useCallback((ms: number, run: () => void) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      if (live.current) run();
    }, ms);
    timers.current.add(t);
  }, []);
  const wait = useCallback((ms: number) => new Promise<void>((resolve) => later(ms, resolve)), [later]);

  useEffect(() => {
    setTotalSteps(steps.length);
  }, [steps.length, setTotalSteps]);

  const showNotice = useCallback((text: string, ms: number, then?: () => void) => {
    setNotice(text);
    onNoticeEnd.current = then ?? null;
    later(ms, () => {
      setNotice(null);
      onNoticeEnd.current = null;
      then?.();
    });
  }, [later]);

  // Switch page, let it draw, bring the target into view and measure it.
  const position = useCallback(
    async (navigateTo: string | undefined, target: string) => {
      if (navigateTo) onNavigate?.(navigateTo);
      await wait(NAVIGATE_WAIT_MS);
      if (!live.current) return;
      const element = document.querySelector(target);
      if (element) {
        element.scrollIntoView({ behavior: 'smooth', block: 'center' });
        await wait(SCROLL_WAIT_MS);
        if (!live.current) return;
        const r = element.getBoundingClientRect();
        setSpot({ left: r.left, top: r.top, width: r.width, height: r.height });
      } else {
        setSpot(null);
      }
      setSize({ W: window.innerWidth, H: window.innerHeight });
      setVisible(true);
    },
    [onNavigate, wait],
  );

  // A new step (or a fresh start): hide, then place.
  useEffect(() => {
    if (!step) {
      lastIndex.current = null;
      return;
    }
    setVisible(false);
    void position(step.navigateTo, step.target);
  }, [step, position]);

  // The section notice compares list neighbours whenever the index changes.
  useEffect(() => {
    if (!isTourActive) return;
    const previous = lastIndex.current;
    lastIndex.current = currentStepIndex;
    if (previous === null || previous === currentStepIndex) return;
    const finished = finishedSectionAt(steps, currentStepIndex);
    if (finished) {
      setDone((d) => new Set([...d, finished]));
      showNotice(sectionDoneNotice(finished), SECTION_NOTICE_MS);
    }
  }, [isTourActive, currentStepIndex, steps, showNotice]);

  // Re-measure on resize and on any scroll while the tour shows.
  useEffect(() => {
    if (!step) return;
    const again = () => void position(undefined, step.target);
    window.addEventListener('resize', again);
    document.addEventListener('scroll', again, true);
    return () => {
      window.removeEventListener('resize', again);
      document.removeEventListener('scroll', again, true);
    };
  }, [step, position]);

  if (!step) return null;

  const { W, H } = size;
  const { hole, tooltip } = tourGeometry(spot, step.placement, W, H);
  const isLast = currentStepIndex >= steps.length - 1;
  const sectionIndex = tourSections.indexOf(step.section);

  const onNext = () => {
    if (isLast) showNotice(TOUR_FINAL_NOTICE, FINAL_NOTICE_MS, () => useTourStore.getState().skipTour());
    else nextStep();
  };

  const shade: CSSProperties = { position: 'absolute', background: 'rgba(0,0,0,0.7)', transition: 'all 0.4s' };
  const holeRight = hole.left + hole.width;
  const holeBottom = hole.top + hole.height;

  return (
    <div
      data-testid="tour-overlay"
      data-step={step.id}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 99999,
        pointerEvents: 'none',
        opacity: visible ? 1 : 0,
        transition: 'opacity 0.3s',
      }}
    >
      <style>{KEYFRAMES}</style>
      <div
        style={{
          position: 'fixed',
          top: 0,
          left: 0,
          right: 0,
          height: 3,
          background: 'rgba(255,255,255,0.1)',
          zIndex: 100001,
          pointerEvents: 'auto',
        }}
      >
        <div
          className="tour-progress"
          style={{
            height: '100%',
            width: `${((currentStepIndex + 1) / steps.length) * 100}%`,
            background: 'linear-gradient(90deg, #3B82F6, #8B5CF6)',
            transition: 'width 0.4s',
            boxShadow: '0 0 12px rgba(59,130,246,0.5)',
          }}
        />
      </div>

      <div data-testid="tour-backdrop" onClick={() => skipTour()} style={{ position: 'absolute', inset: 0, pointerEvents: 'auto' }}>
        <div style={{ ...shade, left: 0, top: 0, width: '100%', height: Math.max(0, hole.top) }} />
        <div style={{ ...shade, left: 0, top: holeBottom, width: '100%', height: Math.max(0, H - holeBottom) }} />
        <div style={{ ...shade, left: 0, top: hole.top, width: Math.max(0, hole.left), height: hole.height }} />
        <div style={{ ...shade, left: holeRight, top: hole.top, width: Math.max(0, W - holeRight), height: hole.height }} />
      </div>

      {spot && (
        <div
          className="tour-frame"
          style={{
            position: 'absolute',
            left: hole.left - 3,
            top: hole.top - 3,
            width: hole.width + 6,
            height: hole.height + 6,
            border: '2px solid rgba(59,130,246,0.6)',
            borderRadius: 10,
            boxSizing: 'border-box',
            animation: 'tour-pulse 1.5s infinite',
            pointerEvents: 'none',
          }}
        />
      )}

      {/* At the window's edge away from the sidebar: the left in Arabic, the right in English. */}
      <div
        data-testid="tour-dots"
        style={{
          position: 'absolute',
          insetInlineEnd: 12,
          top: '50%',
          transform: 'translateY(-50%)',
          display: 'flex',
          flexDirection: 'column',
          gap: 3,
          pointerEvents: 'auto',
        }}
      >
        {tourSections.map((section) => {
          const current = section === step.section;
          return (
            <div
              key={section}
              data-section={section}
              title={sectionLabel(section)}
              onClick={() => setCurrentStep(firstStepOfSection(section))}
              style={{
                width: 10,
                height: current ? 28 : 10,
                borderRadius: 5,
                cursor: 'pointer',
                background: current ? '#3B82F6' : done.has(section) ? '#22C55E' : 'rgba(255,255,255,0.2)',
                boxShadow: current ? '0 0 8px rgba(59,130,246,0.6)' : undefined,
                transition: 'all 0.3s',
              }}
            />
          );
        })}
      </div>

      <div
        data-testid="tour-tooltip"
        dir="rtl"
        onClick={(e) => e.stopPropagation()}
        style={{
          position: 'absolute',
          left: tooltip.left,
          top: tooltip.top,
          width: tooltip.width,
          boxSizing: 'border-box',
          pointerEvents: 'auto',
          background: 'rgba(15,23,42,0.97)',
          backdropFilter: 'blur(16px)',
          border: '1px solid rgba(59,130,246,0.3)',
          borderRadius: 14,
          padding: '16px 18px',
          boxShadow: '0 16px 48px rgba(0,0,0,0.5)',
          transition: 'left 0.4s, top 0.4s',
        }}
      >
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 8 }}>
          <span
            style={{ fontSize: 10, color: '#60A5FA', background: 'rgba(59,130,246,0.2)', borderRadius: 9999, padding: '2px 8px' }}
          >
            {`${sectionIndex + 1}/${tourSections.length} • ${sectionLabel(step.section)}`}
          </span>
          <button
            type="button"
            aria-label="إغلاق"
            onClick={() => skipTour()}
            style={{ background: 'none', border: 'none', color: '#94A3B8', cursor: 'pointer', padding: 2 }}
          >
            <X size={14} />
          </button>
        </div>
        <div style={{ fontSize: 15, fontWeight: 'bold', color: '#F1F5F9', marginBottom: 6 }}>{step.title}</div>
        <div style={{ fontSize: 12.5, color: '#94A3B8', lineHeight: 1.7, marginBottom: 12 }}>{step.description}</div>
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 8 }}>
          <span className="tour-counter" style={{ fontSize: 11, color: '#475569', fontFamily: 'var(--font-en), monospace' }}>
            {`${currentStepIndex + 1}/${steps.length}`}
          </span>
          <div style={{ display: 'flex', gap: 6 }}>
            {currentStepIndex > 0 && (
              <button type="button" className="btn btn-ghost btn-sm" onClick={() => prevStep()}>
                <ChevronRight size={14} />
                السابق
              </button>
            )}
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => skipTour()}>
              تخطي
            </button>
            <button
              type="button"
              className="btn btn-sm tour-next"
              onClick={onNext}
              style={{ background: 'linear-gradient(135deg, #3B82F6, #8B5CF6)', color: 'white', fontWeight: 600, border: 'none' }}
            >
              {isLast ? (
                'إنهاء 🎉'
              ) : (
                <>
                  التالي
                  <ChevronLeft size={14} />
                </>
              )}
            </button>
          </div>
        </div>
      </div>

      {notice && (
        <div
          data-testid="tour-notice"
          style={{
            position: 'fixed',
            left: '50%',
            top: '50%',
            transform: 'translate(-50%, -50%)',
            zIndex: 100000,
            pointerEvents: 'none',
            background: 'rgba(15,23,42,0.95)',
            backdropFilter: 'blur(16px)',
            padding: '14px 28px',
            borderRadius: 14,
            border: '1px solid rgba(59,130,246,0.3)',
            animation: 'tour-msg 0.4s ease-out',
            fontSize: 16,
            fontWeight: 'bold',
            color: '#F1F5F9',
          }}
        >
          {notice}
        </div>
      )}
    </div>
  );
}
