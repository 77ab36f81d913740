// The desktop window's web view paints without a GPU; the stylesheet gives it shadows without blur
// (tokens.css, data-paint="software"), which a software renderer draws at once. Browsers, which
// composite on the GPU, keep the blurred shadows.
if (typeof document !== 'undefined' && location.protocol === 'pos:') document.documentElement.dataset.paint = 'software';

export {};
