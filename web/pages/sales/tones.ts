// Short tones that confirm cart actions and sales. Any failure of the audio facility is ignored.
let context: AudioContext | null = null;

export function playTone(frequency: number, seconds: number, wave: OscillatorType = 'sine', volume = 0.3): void {
  try {
    if (!context) {
      const Ctor = globalThis.AudioContext ?? (globalThis as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
      if (!Ctor) return;
      context = new Ctor();
    }
    const ctx = context;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = wave;
    osc.frequency.value = frequency;
    osc.connect(gain);
    gain.connect(ctx.destination);
    const start = ctx.currentTime;
    gain.gain.setValueAtTime(volume, start);
    gain.gain.exponentialRampToValueAtTime(0.001, start + seconds);
    osc.start(start);
    osc.stop(start + seconds);
  } catch {
    /* no sound */
  }
}

export const playAddBeep = () => playTone(880, 0.08, 'sine', 0.15);
export const playRemoveBeep = () => playTone(440, 0.08, 'sine', 0.15);

export function playSaleChime(): void {
  playTone(523, 0.15, 'sine', 0.25);
  setTimeout(() => playTone(659, 0.15, 'sine', 0.25), 100);
  setTimeout(() => playTone(784, 0.25, 'sine', 0.3), 200);
}
