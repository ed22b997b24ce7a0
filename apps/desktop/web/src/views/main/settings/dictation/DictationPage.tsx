export function DictationPage() {
  return null;
}
