// The onboarding's buttons: primary (lime) or ghost, in two sizes.
import type { ReactNode } from "react";

export function Button({ onClick, children, ghost, small, disabled }: { onClick(): void; children: ReactNode; ghost?: boolean; small?: boolean; disabled?: boolean }) {
  return (
    <button type="button" className="vq-ob-button" data-ghost={ghost ? "true" : undefined} data-small={small ? "true" : undefined} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}
