import { host } from "./host";

// Sends a command with its arguments as one JSON object (an empty object when there are none) and resolves
// with its decoded result. A failed command rejects with exactly what its handler returned: a short text, a
// shared error code or a ModelFailure object.
export function invokeRaw(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  const bridge = host();
  if (!bridge || typeof bridge.invoke !== "function") {
    return Promise.reject("The desktop bridge is missing");
  }
  try {
    return Promise.resolve(bridge.invoke(cmd, args ?? {}));
  } catch (err) {
    return Promise.reject(err);
  }
}
