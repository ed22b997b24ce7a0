// The test page's own script: the log of answers and events, the buttons, and helpers the WebDriver tests
// call (window.fixture).
(() => {
  const log = document.getElementById("log");
  const note = (line) => {
    const li = document.createElement("li");
    li.textContent = line;
    log.appendChild(li);
  };
  const bridge = window.__voxquill;
  document.body.dataset.view = location.hash || "#main";
  const lines = [];
  if (bridge) {
    for (const name of ["fixture://ping", "voxquill://status", "voxquill://notice-pointer"]) {
      bridge.listen(name, (payload) => {
        lines.push({ event: name, payload });
        note(name + " " + JSON.stringify(payload));
      });
    }
  }
  document.getElementById("ping").addEventListener("click", () => {
    bridge.invoke("fixture_echo", { value: "pong" }).then(
      (v) => note("answer " + JSON.stringify(v)),
      (e) => note("error " + JSON.stringify(e)));
  });
  window.fixture = {
    events: () => lines.slice(),
    // Settles as {ok, value} so a rejection reaches the test as data.
    call: (cmd, args) => bridge.invoke(cmd, args).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value })),
  };
})();
