// Mount point in the shell; draws nothing until the component is built.
export function UpdateBanner() {
  return null;
}
