// Mount point for the shell's overlay; draws nothing until the overlay is built.
export function ShortcutsHelp(_props: { onNavigate?: (pageId: string) => void }) {
  return null;
}
