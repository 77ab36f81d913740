// Mount point for the shell's overlay; draws nothing until the overlay is built.
export function TourOverlay(_props: { onNavigate?: (pageId: string) => void }) {
  return null;
}
