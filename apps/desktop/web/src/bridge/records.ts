// The back end's records as the views rely on them. Fields the views do not read are left open.
export type KeyList = string[] | null;
export interface MouseBinding {
  button: number;
  mods: string[];
}
export interface DeviceShortcut {
  keys: KeyList;
  mouse: MouseBinding | null;
}
export interface KeyboardShortcut {
  keys: KeyList;
}
export interface ShortcutSettings {
  hold: DeviceShortcut;
  toggle: DeviceShortcut;
  send: DeviceShortcut;
  pasteLast: KeyboardShortcut;
  undoRewrite: KeyboardShortcut;
  translate: KeyboardShortcut;
}
export interface ProviderSettings {
  mode: string;
  sttProvider?: string;
  offlineSttEngine?: string;
  onlineSttModel?: string;
  offlineLlm?: string;
  onlineTextModel?: string;
  customLlm?: string;
  [field: string]: unknown;
}
export interface GeneralSettings {
  appearance?: string;
  uiLanguage?: string;
  [field: string]: unknown;
}
export interface UserSettings {
  general: GeneralSettings;
  audio: Record<string, unknown>;
  provider: ProviderSettings;
  shortcuts: ShortcutSettings;
  translate: Record<string, unknown>;
  [section: string]: unknown;
}
export interface DockRect {
  x: number;
  y: number;
  width: number;
  height: number;
  radius: number;
}
export interface CorrectionReviewResolution {
  nonce: number;
  action: string;
  start: number;
  end: number;
  replacement: string;
}
export interface CorrectionReviewSuspect {
  start: number;
  end: number;
  observed: string;
  candidate: string;
}
export interface CorrectionReviewPayload {
  nonce: number;
  text: string;
  suspects: CorrectionReviewSuspect[];
}
export interface ModelState {
  state: string;
  [field: string]: unknown;
}
export interface ModelFailure {
  kind?: string;
  [field: string]: unknown;
}
export interface LogEntry {
  at: number | string;
  level: string;
  message: string;
}
export interface ActivityEntry {
  text?: string;
  rawText?: string;
  [field: string]: unknown;
}
export interface DayStats {
  dictation: number;
  dictationChars: number;
}
export interface ModelSet {
  [field: string]: unknown;
}
export interface SystemSpecs {
  totalRamGb: number;
  freeDiskGb?: number;
  systemLanguage?: string;
  modelSets?: ModelSet[];
  [field: string]: unknown;
}
export interface PermissionsStatus {
  microphone: boolean;
  microphoneStatus: string;
  accessibility: boolean;
  eventTapActive: boolean;
  inputMonitoring: boolean;
}
export interface LearnedTerm {
  term: string;
  observed: string;
  learnedAt: string;
}
export interface BlockedTerm {
  term: string;
  observed: string;
  blockedAt: string;
}
export interface LexiconHit {
  rank: number;
  [field: string]: unknown;
}
export interface CaptureResult {
  id: number;
  keys: string[] | null;
  mouse: MouseBinding | null;
  cancelled: boolean;
}
export interface SessionSummary {
  id: string;
  [field: string]: unknown;
}
export interface TranslateSession {
  id: string;
  [field: string]: unknown;
}
export interface TranslatePaused {
  paused: boolean;
  reason: string | null;
}
export interface TranslateUpdate {
  id: number;
  source: string;
  translated: string;
  status: string;
  side?: string;
  committedSource?: string;
  committedTranslated?: string;
  engine?: string;
  noTranslation?: boolean;
}
export interface LearnedNotice {
  words: Array<{ observed: string; canonical: string }>;
}
export interface MissPayload {
  reason: string;
  keys: string[] | null;
}
export interface Pointer {
  x: number;
  y: number;
}
export interface DownloadProgress {
  downloaded: number;
  total: number;
  done: boolean;
  phase?: string;
  engine?: string;
  variant?: string;
}

// Record codecs named by the command table, by the name the table uses.
export interface RecordTypes {
  UserSettings: UserSettings;
  AppConfig: Record<string, unknown>;
  DockRect: DockRect;
  CorrectionReviewResolution: CorrectionReviewResolution;
}
