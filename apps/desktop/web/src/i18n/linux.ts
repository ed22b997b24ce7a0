// The texts that name facilities of the machine the texts were first written for, as this Linux build shows
// them, in English and Chinese: the command key becomes Ctrl, the settings app is "Settings", the Fn or Globe
// key is the key the tap reports as Fn (FN_LABEL, filled in from the platform record), "this Mac" is "this
// computer" and the Dock the task bar. Keys stay the texts the views write; every other text is unchanged.
export const FN_LABEL = "\u2063fn\u2063";

export interface Wording {
  en: string;
  zh: string;
}

export const LINUX_WORDING: Readonly<Record<string, Wording>> = {
  // Error texts.
  "Using the microphone for this session. To listen to system audio, allow VoxQuill in System Settings › Privacy & Security › Screen & System Audio Recording, then restart translation.":
    {
      en: "Using the microphone for this session. To listen to system audio, allow VoxQuill in Settings › Privacy & Security › Screen & System Audio Recording, then restart translation.",
      zh: "本次先用麦克风收音。要直接听取系统声音，请在 设置 › 隐私与安全性 › 屏幕与系统录音 中允许 VoxQuill，然后重新开始转译。",
    },
  "No microphone found. Choose an input in System Settings › Sound.": {
    en: "No microphone found. Choose an input in Settings › Sound.",
    zh: "找不到麦克风，请在 设置 › 声音 里选择输入设备。",
  },
  "Microphone access is off. Turn it on in System Settings › Privacy.": {
    en: "Microphone access is off. Turn it on in Settings › Privacy.",
    zh: "麦克风权限未开启，请到 设置 › 隐私与安全性 打开。",
  },
  "Couldn't paste — text copied. Press ⌘V.": {
    en: "Couldn't paste — text copied. Press Ctrl+V.",
    zh: "没能贴上，已复制，按 Ctrl+V 粘贴。",
  },
  // Overlay pill.
  "Press the toggle shortcut to finish and paste. Return finishes, pastes, and replays the pressed modifiers except Fn. Esc cancels.":
    {
      en: `Press the toggle shortcut to finish and paste. Return finishes, pastes, and replays the pressed modifiers except ${FN_LABEL}. Esc cancels.`,
      zh: `按切换快捷键结束并粘贴。Return 结束、粘贴，并重放按住的修饰键（${FN_LABEL} 除外）。Esc 取消。`,
    },
  "Release the held key or mouse button to finish and paste. Return finishes, pastes, and replays the pressed modifiers except Fn. Esc cancels.":
    {
      en: `Release the held key or mouse button to finish and paste. Return finishes, pastes, and replays the pressed modifiers except ${FN_LABEL}. Esc cancels.`,
      zh: `松开按住的键或鼠标按键即结束并粘贴。Return 结束、粘贴，并重放按住的修饰键（${FN_LABEL} 除外）。Esc 取消。`,
    },
  // Onboarding.
  "Microphone access is restricted on this Mac": {
    en: "Microphone access is restricted on this computer",
    zh: "这台电脑限制了麦克风权限",
  },
  "Your Mac has {ram} GB of memory and its language is {lang}. We recommend {name}.": {
    en: "Your computer has {ram} GB of memory and its language is {lang}. We recommend {name}.",
    zh: "你的电脑内存 {ram} GB，系统语言是{lang}，推荐「{name}」",
  },
  "Needs 24 GB or more of memory (this Mac has {ram} GB).": {
    en: "Needs 24 GB or more of memory (this computer has {ram} GB).",
    zh: "需要 24 GB 或以上内存（这台电脑有 {ram} GB）。",
  },
  "Speech is processed on this Mac by default.": {
    en: "Speech is processed on this computer by default.",
    zh: "语音默认在这台电脑上处理。",
  },
  "Hears you speak. The audio stays on this Mac.": {
    en: "Hears you speak. The audio stays on this computer.",
    zh: "用来听你说话。音频只留在这台电脑上。",
  },
  "Turned off. Dictation still works. Turn it on in System Settings any time.": {
    en: "Turned off. Dictation still works. Turn it on in Settings any time.",
    zh: "已关闭。听写照常可用。随时可在设置中打开。",
  },
  "System Settings → Keyboard → set “Press Globe key to” to “Do Nothing”. Or choose another shortcut.": {
    en: `Settings → Keyboard → make sure no system shortcut uses ${FN_LABEL}. Or choose another shortcut.`,
    zh: `设置 → 键盘 → 确认没有系统快捷键占用 ${FN_LABEL}。或者换一个快捷键。`,
  },
  // Main window.
  "System Settings › Microphone": { en: "Settings › Microphone", zh: "设置 › 麦克风" },
  "System Settings › Accessibility": { en: "Settings › Accessibility", zh: "设置 › 辅助功能" },
  // Settings pages.
  "Esc cancels; Return finishes, pastes, and presses Return. Chords such as ⌘↩ are replayed unchanged.": {
    en: "Esc cancels; Return finishes, pastes, and presses Return. Chords such as Ctrl+↩ are replayed unchanged.",
    zh: "Esc 取消；Return 结束、粘贴并按下 Return。Ctrl+↩ 这类组合键会原样重放。",
  },
  "Words you add are fed to speech engines that support hotwords and guide polish — they never leave this Mac.": {
    en: "Words you add are fed to speech engines that support hotwords and guide polish — they never leave this computer.",
    zh: "你添加的词会提供给支持热词的语音引擎，并指导润色，它们不会离开这台电脑。",
  },
  "Runs entirely on this Mac.": { en: "Runs entirely on this computer.", zh: "完全在这台电脑上运行。" },
  "Connected · key saved on this Mac": {
    en: "Connected · key saved on this computer",
    zh: "已连接 · 密钥保存在这台电脑上",
  },
  "Paste an API key to connect — it stays on this Mac, never uploaded.": {
    en: "Paste an API key to connect — it stays on this computer, never uploaded.",
    zh: "粘贴 API 密钥即可连接，它只留在这台电脑上，不会上传。",
  },
  "On this Mac": { en: "On this computer", zh: "在这台电脑上" },
  "Hide dock icon": { en: "Hide task bar icon", zh: "隐藏任务栏图标" },
  "Stays on this Mac": { en: "Stays on this computer", zh: "留在这台电脑上" },
  "{n} models on this Mac": { en: "{n} models on this computer", zh: "这台电脑上有 {n} 个模型" },
  "All on this Mac": { en: "All on this computer", zh: "全部在这台电脑上" },
  "Frees the disk on this Mac. It can be downloaded again any time — the only cost is the wait.": {
    en: "Frees the disk on this computer. It can be downloaded again any time — the only cost is the wait.",
    zh: "释放这台电脑的磁盘空间。随时可以重新下载，代价只是等待。",
  },
  // Settings: general.
  "Runs from the menu bar only": { en: "Runs from the tray only", zh: "只在托盘运行" },
};
