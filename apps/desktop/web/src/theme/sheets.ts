// Style sheets are injected by the views as <style> elements whose text is a file of this source tree as it
// stands; the build hashes each of these files for the page's content security policy.
export function injectSheet(id: string, css: string): void {
  if (typeof document === "undefined" || document.querySelector(`style[data-vq-sheet="${id}"]`)) return;
  const style = document.createElement("style");
  style.dataset.vqSheet = id;
  style.textContent = css;
  document.head.appendChild(style);
}
