// Product pictures are stored inside the product row, so they are scaled down before storing.

/** Longest side of a stored picture, in pixels. */
export const MAX_PICTURE_SIDE = 320;

/** Size that fits within `max` on its longest side, keeping the proportions; never enlarges. */
export function fitWithin(width: number, height: number, max = MAX_PICTURE_SIDE): { width: number; height: number } {
  if (width <= 0 || height <= 0) return { width: 0, height: 0 };
  const scale = Math.min(1, max / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('الملف ليس صورة يمكن قراءتها'));
    img.src = url;
  });
}

/**
 * Reads a picture file and gives it back as a JPEG data URL no larger than MAX_PICTURE_SIDE
 * on its longest side. Transparent areas become white. Rejects with a readable text when the
 * file is not a picture the web view can decode.
 */
export async function scaledPictureDataUrl(file: File): Promise<string> {
  if (!file.type.startsWith('image/')) throw new Error('الملف ليس صورة');
  const objectUrl = URL.createObjectURL(file);
  try {
    const img = await loadImage(objectUrl);
    const size = fitWithin(img.naturalWidth, img.naturalHeight);
    if (size.width === 0) throw new Error('الملف ليس صورة يمكن قراءتها');
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('تعذر تجهيز الصورة');
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, size.width, size.height);
    ctx.drawImage(img, 0, 0, size.width, size.height);
    return canvas.toDataURL('image/jpeg', 0.85);
  } finally {
    URL.revokeObjectURL(objectUrl);
  }
}
