// Browser facilities jsdom does not have (the clipboard, object addresses of blobs), put in place for one
// test and taken away again by `restoreBrowser` (after each test), so that no test sees another's.
const restores: Array<() => void> = [];

function replaceProperty(target: object, key: string, value: unknown): void {
  const before = Object.getOwnPropertyDescriptor(target, key);
  Object.defineProperty(target, key, { value, configurable: true, writable: true });
  restores.push(() => {
    if (before) Object.defineProperty(target, key, before);
    else delete (target as Record<string, unknown>)[key];
  });
}

// `navigator.clipboard.writeText` answered by `writeText`.
export function useClipboard(writeText: (text: string) => Promise<void>): void {
  replaceProperty(navigator, "clipboard", { writeText });
}

// `URL.createObjectURL` answered by `create`; revoking does nothing.
export function useObjectUrls(create: (blob: Blob) => string): void {
  replaceProperty(URL, "createObjectURL", create);
  replaceProperty(URL, "revokeObjectURL", () => undefined);
}

export function restoreBrowser(): void {
  while (restores.length > 0) restores.pop()!();
}
