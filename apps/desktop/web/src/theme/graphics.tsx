// The two shared graphics: the check badge and the product mark.
import type { Palette } from "./palette";

export function CheckBadge({ size = 12 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <circle cx="8" cy="8" r="8" fill="#C8F03C" />
      <path d="M4.5 8.4l2.4 2.4 4.6-5" fill="none" stroke="#121212" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

// A rounded ground, a speech bubble with its tail and, on the bubble's face, a quill stroke over a baseline.
export function ProductMark({ palette, size = 32 }: { palette: Palette; size?: number }) {
  const ground = palette.isDark ? "#121212" : "#C8F03C";
  const face = palette.isDark ? "#C8F03C" : "#F4F4F2";
  return (
    <svg width={size} height={size} viewBox="0 0 824 824" aria-hidden="true" focusable="false">
      <rect width="824" height="824" rx="185.4" fill={ground} />
      <rect x="100" y="110" width="624" height="600" rx="140" fill={palette.lip} />
      <path d="M190 670 L158 784 L310 690 Z" fill={palette.lip} stroke={palette.lip} strokeWidth="40" strokeLinejoin="round" />
      <rect x="140" y="136" width="544" height="466" rx="104" fill={face} />
      <path
        d="M300 500 C360 420 450 300 560 240 M300 500 L360 470 M260 520 H560"
        fill="none"
        stroke="#121212"
        strokeWidth="64"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}
