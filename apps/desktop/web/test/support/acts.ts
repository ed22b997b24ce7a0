// The steps of a view test, each inside act and followed by the callbacks of every promise it settled: an
// event the back end delivers, the fake timers moved on.
import { act } from "@testing-library/react";
import { vi } from "vitest";
import { type FakeBackend, flush } from "./fakeBackend";

export async function deliver(backend: FakeBackend, event: string, payload: unknown): Promise<void> {
  await act(async () => {
    backend.emit(event, payload);
    await flush();
  });
}

export async function advanceTimers(ms: number): Promise<void> {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await flush();
  });
}
