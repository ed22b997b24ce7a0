// "Report an issue": the build's support address (from the platform record; empty when the build names none)
// and the mail link to it.
import { platformRecord } from "../../../../bridge/host";

export function supportAddress(): string {
  return platformRecord().supportAddress ?? "";
}

export function reportIssueLink(address: string, version: string): string {
  return `mailto:${address}?subject=${encodeURIComponent(`Voxquill ${version} feedback`)}`;
}
