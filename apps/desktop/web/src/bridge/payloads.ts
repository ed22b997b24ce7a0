// How the views read the answers and payloads whose meaning the contract fixes beyond their type.
import type { CaptureResult, DownloadProgress } from "./records";

// downloaded / total when total is above 0, else 0; done, or the speech model's "extract" phase, is complete.
export function downloadFraction(p: DownloadProgress | null | undefined): number {
  if (!p) return 0;
  if (p.done === true || p.phase === "extract") return 1;
  const total = Number(p.total);
  const downloaded = Number(p.downloaded);
  if (!(total > 0) || !Number.isFinite(downloaded)) return 0;
  return Math.min(1, Math.max(0, downloaded / total));
}

// A captured shortcut counts only for the capture that is running.
export function isRunningCapture(result: CaptureResult | null | undefined, runningId: number | null): boolean {
  return runningId !== null && !!result && result.id === runningId;
}

// "voxquill://learn-open": "blocked" opens the blocked words, anything else the learned words.
export function learnOpenList(payload: unknown): "blocked" | "learned" {
  return payload === "blocked" ? "blocked" : "learned";
}

const MISS_REASONS = ["nothing", "notRewritten", "edited", "unreadable"] as const;
export type MissReason = (typeof MISS_REASONS)[number];

// "voxquill://undo-rewrite-missed": the reasons the notice card shows; any other shows nothing.
export function missReason(reason: unknown): MissReason | null {
  return (MISS_REASONS as readonly unknown[]).includes(reason) ? (reason as MissReason) : null;
}

// `get_translate_view_mode`: "caption", else (an empty answer too) "chat".
export function viewMode(answer: unknown): "chat" | "caption" {
  return answer === "caption" ? "caption" : "chat";
}

// `audio_capture_permission_status`: 0, 1, 2 or -1; a failure or any other answer counts as -1.
export function capturePermission(answer: unknown): 0 | 1 | 2 | -1 {
  return answer === 0 || answer === 1 || answer === 2 ? answer : -1;
}

// `online_stt_provider`: "openai" or "groq"; anything else is unsupported.
export function sttVendor(answer: unknown): "openai" | "groq" | null {
  return answer === "openai" || answer === "groq" ? answer : null;
}

// `lexicon_lookup`'s rank as the view grades it.
export function commonness(rank: number): "High" | "Medium" | "Low" {
  return rank >= 150 ? "High" : rank >= 96 ? "Medium" : "Low";
}
