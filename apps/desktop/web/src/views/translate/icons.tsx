// The translation window's line icons: 13 px in the header and the menu, 11 px on the rows, 12 px before a
// translation.
import type { ReactNode } from "react";

function Icon({ size, children }: { size: number; children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="2"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const PauseIcon = () => (
  <Icon size={13}>
    <path d="M5 3v10M11 3v10" />
  </Icon>
);
export const PlayIcon = () => (
  <Icon size={13}>
    <path d="M5 3l8 5-8 5z" />
  </Icon>
);
export const DotsIcon = () => (
  <Icon size={13}>
    <path d="M3 8h.01M8 8h.01M13 8h.01" strokeWidth="2.6" />
  </Icon>
);
export function StopIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <rect x="3" y="3" width="10" height="10" rx="2" fill="currentColor" />
    </svg>
  );
}
export const ChatIcon = () => (
  <Icon size={13}>
    <path d="M3 4h10v6H7l-3 3v-3H3z" />
  </Icon>
);
export const CaptionIcon = () => (
  <Icon size={13}>
    <path d="M2 4h12v8H2zM5 9h3M10 9h1" />
  </Icon>
);
export const SpeakerOnIcon = () => (
  <Icon size={13}>
    <path d="M3 6v4h2l3 3V3L5 6zM11 5.5a3.5 3.5 0 0 1 0 5" />
  </Icon>
);
export const SpeakerOffIcon = () => (
  <Icon size={13}>
    <path d="M3 6v4h2l3 3V3L5 6zM11 6l3 4M14 6l-3 4" />
  </Icon>
);
export const GearIcon = () => (
  <Icon size={13}>
    <circle cx="8" cy="8" r="2.2" />
    <path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" />
  </Icon>
);
export const ClearIcon = () => (
  <Icon size={13}>
    <path d="M3 4h10M6 4V2.5h4V4M4.5 4l.7 9.5h5.6l.7-9.5" />
  </Icon>
);
export const CopyIcon = ({ size = 11 }: { size?: number }) => (
  <Icon size={size}>
    <rect x="5" y="5" width="8.5" height="8.5" rx="1.5" />
    <path d="M10.5 5V3a1 1 0 0 0-1-1H3a1 1 0 0 0-1 1v6.5a1 1 0 0 0 1 1h2" />
  </Icon>
);
export const ExportIcon = ({ size = 11 }: { size?: number }) => (
  <Icon size={size}>
    <path d="M4 1.5h5.5L13 5v9.5H4zM9 1.5V5.5h4M6.5 9h4M6.5 11.5h4" />
  </Icon>
);
export const EditIcon = () => (
  <Icon size={11}>
    <path d="M10.5 2.5l3 3L6 13H3v-3z" />
  </Icon>
);
export const DeleteIcon = () => (
  <Icon size={11}>
    <path d="M3 4h10M6 4V2.5h4V4M4.5 4l.7 9.5h5.6l.7-9.5" />
  </Icon>
);
export const GlobeIcon = () => (
  <Icon size={12}>
    <circle cx="8" cy="8" r="6" />
    <path d="M2 8h12M8 2c2 2.2 2 9.8 0 12M8 2c-2 2.2-2 9.8 0 12" />
  </Icon>
);
