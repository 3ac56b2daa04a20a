// Injected into the main window by SONVEL_TEST_HOOK: calls commands through
// the page's bridge and prints the answers on stdout (console messages go
// there in this mode).
(async () => {
  const S = window.__SONVEL__;
  const call = (cmd, args) => window.webkit.messageHandlers.sonvel.postMessage({key: S.key, cmd, args});
  const stages = [{id: "todo", name: "To do"}, {id: "done", name: "Done"}];
  // Fixed key order, whatever order the answer object arrives in.
  const norm = (a) => (a && typeof a === "object" && "ok" in a
    ? (a.ok ? {ok: true, value: a.value} : {ok: false, error: a.error}) : a);
  const log = (what, v) => console.log(`E2E ${what} ${JSON.stringify(norm(v))}`);
  log("label", S.label);
  log("close_to_tray", await call("get_close_to_tray", {}));
  log("set_stages", await call("set_task_stages", {json: JSON.stringify(stages)}));
  log("get_stages", await call("get_task_stages", {}));
  log("unknown", await call("no_such_command", {}));
  log("forbidden", await call("host:dialog_open", {}));
  log("ready", true);
})();
