// The contract of each window's view: the commands it may invoke (from the back end's command table), the
// arguments they take, the results the view relies on and the events it listens to with their payloads.
import { COMMAND_TABLE } from "./generated/command-table";
import { invokeRaw } from "./invoke";
import { ListenerSet, type BridgeEvent } from "./listen";
import type * as R from "./records";
import type { WindowLabel } from "./route";

type Table = typeof COMMAND_TABLE;
export type CommandName = keyof Table;

// The commands a window may call: those whose row lists its label.
export type CommandOf<W extends WindowLabel> = {
  [C in CommandName]: W extends Table[C]["windows"][number] ? C : never;
}[CommandName];

type ParamType<T extends string> = T extends "string"
  ? string
  : T extends "boolean"
    ? boolean
    : T extends "number" | "integer"
      ? number
      : T extends "array"
        ? unknown[]
        : T extends "object"
          ? Record<string, unknown>
          : T extends keyof R.RecordTypes
            ? R.RecordTypes[T]
            : unknown;

type Params<C extends CommandName> = Table[C]["params"][number];
type RequiredKeys<C extends CommandName> = Extract<Params<C>, { optional: false }>["key"];
type OptionalKeys<C extends CommandName> = Extract<Params<C>, { optional: true }>["key"];

export type ArgsOf<C extends CommandName> = {
  [K in RequiredKeys<C>]: ParamType<Extract<Params<C>, { key: K }>["type"]>;
} & {
  [K in OptionalKeys<C>]?: ParamType<Extract<Params<C>, { key: K }>["type"]> | null;
};

type ArgsParam<C extends CommandName> = [RequiredKeys<C>] extends [never] ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

// What the views rely on in each command's answer.
export interface CommandResults {
  get_settings: R.UserSettings;
  save_settings: void;
  get_status: string;
  get_logs: R.LogEntry[];
  get_activities: R.ActivityEntry[];
  get_daily_stats: Record<string, R.DayStats>;
  get_build_stamp: string;
  get_system_specs: R.SystemSpecs;
  get_app_icon: number[] | null;
  permissions_status: R.PermissionsStatus;
  audio_capture_permission_status: number;
  stt_engine_check: R.ModelState;
  online_stt_provider: string;
  local_llm_status: R.ModelState;
  local_llm_loaded_variant: string | null;
  local_llm_installed_variants: string[];
  openai_key_present: boolean;
  cloud_key_status: boolean;
  learned_terms_list: R.LearnedTerm[];
  learn_blocklist_list: R.BlockedTerm[];
  lexicon_status: Record<string, unknown>;
  lexicon_sample: string[];
  lexicon_lookup: R.LexiconHit;
  begin_shortcut_capture: number;
  get_translate_status: boolean;
  list_translate_sessions: R.SessionSummary[];
  get_translate_session: R.TranslateSession | null;
  get_translate_view_mode: string;
  get_translate_paused: R.TranslatePaused;
  get_translate_interpret: boolean;
  get_translate_start_error: string | null;
  learn_restore: boolean;
}

export type ResultOf<C extends CommandName> = C extends keyof CommandResults ? CommandResults[C] : unknown;

// The events each window listens to, with the payload it relies on.
interface SharedStatus {
  "voxquill://status": string;
}
export interface EventPayloads {
  main: SharedStatus & {
    "voxquill://log": R.LogEntry;
    "voxquill://activity": R.ActivityEntry;
    "voxquill://amplitude": number;
    "voxquill://hold-key": boolean;
    "voxquill://hold-key-pressed": boolean;
    "voxquill://shortcut-captured": R.CaptureResult;
    "voxquill://provider-mode": string;
    "voxquill://custom-vocabulary": string;
    "voxquill://learn-open": string;
    "voxquill://navigate-settings": string;
    "voxquill://open-session": string;
    "voxquill://stt-engine-state": { engine: string; model: R.ModelState };
    "voxquill://stt-engine-download-progress": R.DownloadProgress;
    "voxquill://local-llm-state": R.ModelState;
    "voxquill://local-llm-download-progress": R.DownloadProgress;
    "voxquill://translate-status": string;
    "voxquill://translate-interpret": boolean;
    "voxquill://translate-session-saved": null;
  };
  overlay: SharedStatus & {
    "voxquill://amplitude": number;
    "voxquill://stage": string;
    "voxquill://progress": number;
    "voxquill://transcript-partial": string;
    "voxquill://preview-role": string;
    "voxquill://rewrite-outcome": { level: string; model: string; outcome: string };
    "voxquill://correction-review": R.CorrectionReviewPayload;
    "voxquill://overlay-error": string | null;
    "voxquill://overlay-hint": string;
    "voxquill://overlay-warmup": boolean;
    "voxquill://overlay-hit-refresh": null;
    "voxquill://mic-ready": boolean;
    "voxquill://input-latched": boolean;
    "voxquill://input-focus-warning": boolean;
    "voxquill://provider-mode": unknown;
  };
  translate: {
    "voxquill://translate-status": string;
    "voxquill://translate-update": R.TranslateUpdate;
    "voxquill://translate-error": string;
    "voxquill://translate-paused": R.TranslatePaused;
    "voxquill://translate-interpret": boolean;
    "voxquill://translate-view-mode": string;
    "voxquill://translate-ended": string;
    "voxquill://translate-summary": { title: string; summary: string };
  };
  notice: SharedStatus & {
    "voxquill://learned-words": R.LearnedNotice;
    "voxquill://word-learned": R.LearnedNotice;
    "voxquill://undo-rewrite-missed": R.MissPayload;
    "voxquill://notice-pointer": R.Pointer | null;
  };
}

export type EventOf<W extends WindowLabel> = keyof EventPayloads[W] & string;

// The typed bridge of one window.
export interface WindowBridge<W extends WindowLabel> {
  readonly label: W;
  invoke<C extends CommandOf<W>>(cmd: C, ...args: ArgsParam<C>): Promise<ResultOf<C>>;
  listeners(): WindowListeners<W>;
}

export interface WindowListeners<W extends WindowLabel> {
  on<E extends EventOf<W>>(event: E, handler: (e: BridgeEvent<EventPayloads[W][E]>) => void): Promise<void>;
  dispose(): void;
}

export function bridgeFor<W extends WindowLabel>(label: W): WindowBridge<W> {
  return {
    label,
    invoke: (cmd, ...args) =>
      invokeRaw(cmd, (args[0] ?? {}) as Record<string, unknown>) as Promise<ResultOf<typeof cmd>>,
    listeners: () => {
      const set = new ListenerSet();
      return { on: (event, handler) => set.add(event, handler), dispose: () => set.dispose() };
    },
  };
}

// The table's rows as data, for the fake back end and the checks of the contract.
export function commandRow(name: string): { params: readonly { key: string; optional: boolean }[]; windows: readonly string[] } | undefined {
  return Object.prototype.hasOwnProperty.call(COMMAND_TABLE, name)
    ? (COMMAND_TABLE as Record<string, { params: readonly { key: string; optional: boolean }[]; windows: readonly string[] }>)[name]
    : undefined;
}
