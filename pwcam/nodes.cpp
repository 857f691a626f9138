// PipeWire camera nodes: their properties, paths, and the session's scan.
#include "nodes.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "params.h"

namespace mvfx::pw {
namespace {

// Reads PipeWire node properties into NodeInfo records, turns node names into device paths and
// back, and lists a session's camera nodes over a short-lived connection. ScanNodes runs its own
// loop in two rounds: the registry callback collects candidates, then these are bound so that
// OnNodeInfo can swap in a fuller record. The callbacks share one Scan on the stack of ScanNodes,
// and a sync's answer ends a round. Property lookups turn a missing dictionary or key into an
// empty string, so the code that classifies nodes needs no null checks.
std::string Prop(const spa_dict* props, const char* key) {
  const char* v = props ? spa_dict_lookup(props, key) : nullptr;
  return v ? v : "";
}

// Monotonic time, so that a change of the wall clock cannot stretch or cut a scan's deadline. 2 s
// and 345678901 ns give 2345.
uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Unescaped this is \\?\pipewire#, 13 characters; NameOfPath takes that length as sizeof less the
// terminator.
const char kPrefix[] = "\\\\?\\pipewire#";

// One camera node of a scan: bound, so that its info carries every property
// (a global's own properties are a short list, without device.api and
// api.v4l2.path).
struct Bound {
  // A position in Scan::nodes rather than a pointer: a node announced during the second round can
  // still make that vector grow and move its elements.
  size_t index = 0;
  pw_proxy* proxy = nullptr;
  spa_hook hook{};
  struct Scan* scan = nullptr;
};

// The scan's state, touched by its own loop's callbacks on the scanning
// thread alone.
struct Scan {
  std::vector<NodeInfo> nodes;
  // Held by pointer because a proxy's listener list links to the hook inside the Bound, and the
  // callback gets the Bound's address. Neither may move when this vector grows.
  std::vector<std::unique_ptr<Bound>> bound;
  int pending = 0;  // the sync's sequence number
  int round = 0;    // 1: the registry read; 2: the bound nodes' info too
  bool bDone = false;
  bool bFailed = false;
  std::string error;
};

void OnScanGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                  const spa_dict* props) {
  auto* s = static_cast<Scan*>(data);
  if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 && IsCameraNode(props))
    s->nodes.push_back(NodeInfoOf(id, props));
}

// Replaces the short registry record by one made from the full properties. The id is taken from
// the old record, and an info without a node.name leaves that record as it was.
void OnNodeInfo(void* data, const pw_node_info* info) {
  auto* b = static_cast<Bound*>(data);
  if (!info || !info->props || b->index >= b->scan->nodes.size()) return;
  NodeInfo& n = b->scan->nodes[b->index];
  NodeInfo full = NodeInfoOf(n.id, info->props);
  if (!full.name.empty()) n = std::move(full);
}

const pw_node_events kScanNode = {
    .version = PW_VERSION_NODE_EVENTS, .info = OnNodeInfo, .param = nullptr};

// Comparing the sequence number keeps the answer to one round's sync from ending another round.
void OnScanDone(void* data, uint32_t id, int seq) {
  auto* s = static_cast<Scan*>(data);
  if (id == PW_ID_CORE && seq == s->pending) s->bDone = true;
}

// An error on another object, such as a node that vanished before its bind, does not end the scan;
// that node keeps its registry record.
void OnScanError(void* data, uint32_t id, int, int res, const char* message) {
  auto* s = static_cast<Scan*>(data);
  if (id != PW_ID_CORE) return;
  s->bFailed = true;
  s->error = std::string("the PipeWire daemon: ") + (message ? message : spa_strerror(res));
}

const pw_registry_events kScanRegistry = {
    .version = PW_VERSION_REGISTRY_EVENTS, .global = OnScanGlobal, .global_remove = nullptr};
const pw_core_events kScanCore = {.version = PW_VERSION_CORE_EVENTS,
                                  .info = nullptr,
                                  .done = OnScanDone,
                                  .ping = nullptr,
                                  .error = OnScanError,
                                  .remove_id = nullptr,
                                  .bound_id = nullptr,
                                  .add_mem = nullptr,
                                  .remove_mem = nullptr};

}  // namespace

void InitPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

bool IsCameraNode(const spa_dict* props) {
  if (Prop(props, PW_KEY_MEDIA_CLASS) != "Video/Source") return false;
  std::string role = Prop(props, PW_KEY_MEDIA_ROLE);
  return role.empty() || role == "Camera";
}

// An empty name gives a path of the bare prefix, which NameOfPath refuses.
NodeInfo NodeInfoOf(uint32_t id, const spa_dict* props) {
  NodeInfo n;
  n.id = id;
  n.name = Prop(props, PW_KEY_NODE_NAME);
  n.description = Prop(props, PW_KEY_NODE_DESCRIPTION);
  if (n.description.empty()) n.description = Prop(props, PW_KEY_NODE_NICK);
  if (n.description.empty()) n.description = n.name;
  n.deviceApi = Prop(props, PW_KEY_DEVICE_API);
  n.v4l2Path = Prop(props, "api.v4l2.path");
  n.mediaRole = Prop(props, PW_KEY_MEDIA_ROLE);
  n.path = PathOfName(n.name);
  return n;
}

// The percent sign is itself escaped, as %25, so decoding is unambiguous. "cam 1" ends as
// "cam%201", and a two-byte UTF-8 letter becomes two escapes.
WString PathOfName(const std::string& name) {
  std::string text = kPrefix;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_') {
      text += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      text += hex;
    }
  }
  return vcam::ToUtf16(text);
}

// The prefix matches in either letter case, while the name keeps its own. *pName is written only
// on success.
bool NameOfPath(const WString& path, std::string* pName) {
  std::string text = vcam::ToUtf8(path);
  const size_t n = sizeof kPrefix - 1;
  if (text.size() <= n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(kPrefix[i])))
      return false;
  std::string name;
  for (size_t i = n; i < text.size(); ++i) {
    if (text[i] != '%') {
      name += text[i];
      continue;
    }
    // Two digits must follow the percent sign: a text that ends in "%4" is refused rather than
    // read past its end.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return false;
    name += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  *pName = name;
  return true;
}

// Looks at the file system without connecting, so a true result does not prove that a daemon is
// listening.
bool DaemonSocketPresent() {
  auto isSocket = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  };
  const char* remote = std::getenv("PIPEWIRE_REMOTE");
  std::string name = remote && remote[0] ? remote : "pipewire-0";
  // An absolute PIPEWIRE_REMOTE is the sole candidate; the directories below apply to a plain
  // name.
  if (name[0] == '/') return isSocket(name);
  for (const char* var : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
    const char* dir = std::getenv(var);
    if (dir && dir[0] && isSocket(std::string(dir) + "/" + name)) return true;
  }
  return isSocket("/run/pipewire/" + name);
}

bool ScanNodes(int timeoutMs, std::vector<NodeInfo>* pNodes, std::string* pError) {
  if (!DaemonSocketPresent()) {
    *pError = "no PipeWire daemon answers: no daemon socket";
    return false;
  }
  InitPipeWire();
  pw_loop* loop = pw_loop_new(nullptr);
  if (!loop) {
    *pError = "cannot make a PipeWire loop";
    return false;
  }
  pw_context* context = pw_context_new(loop, nullptr, 0);
  pw_core* core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
  // Covers a failed context as well as a failed connection. The error text is built from errno
  // before the cleanup calls can change it.
  if (!core) {
    *pError = std::string("no PipeWire daemon answers: ") + std::strerror(errno);
    if (context) pw_context_destroy(context);
    pw_loop_destroy(loop);
    return false;
  }
  Scan scan;
  spa_hook coreHook{}, registryHook{};
  pw_core_add_listener(core, &coreHook, &kScanCore, &scan);
  pw_registry* registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  pw_registry_add_listener(registry, &registryHook, &kScanRegistry, &scan);
  scan.pending = pw_core_sync(core, PW_ID_CORE, 0);
  // One deadline serves both rounds, so a slow first round leaves less time for the second.
  const uint64_t deadline = NowMs() + static_cast<uint64_t>(timeoutMs);
  pw_loop_enter(loop);
  for (int round = 1; round <= 2; ++round) {
    while (!scan.bDone && !scan.bFailed && NowMs() < deadline)
      pw_loop_iterate(loop, static_cast<int>(deadline - NowMs()));
    if (!scan.bDone || round == 2) break;
    // Every camera node bound: its info (all its properties) comes before
    // the second sync's answer.
    for (size_t i = 0; i < scan.nodes.size(); ++i) {
      auto b = std::make_unique<Bound>();
      b->index = i;
      b->scan = &scan;
      b->proxy = static_cast<pw_proxy*>(
          pw_registry_bind(registry, scan.nodes[i].id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
      // A node that cannot be bound stays in the result with its short registry properties.
      if (!b->proxy) continue;
      pw_node_add_listener(reinterpret_cast<pw_node*>(b->proxy), &b->hook, &kScanNode, b.get());
      scan.bound.push_back(std::move(b));
    }
    // Cleared before the second sync, so the loop waits again and a time-out in this round is seen
    // as one after the loop.
    scan.bDone = false;
    scan.pending = pw_core_sync(core, PW_ID_CORE, 0);
  }
  pw_loop_leave(loop);
  // Hooks and proxies go before the core, because disconnecting the core would destroy the proxies
  // that belong to it.
  for (auto& b : scan.bound) {
    spa_hook_remove(&b->hook);
    pw_proxy_destroy(b->proxy);
  }
  scan.bound.clear();
  spa_hook_remove(&registryHook);
  spa_hook_remove(&coreHook);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
  pw_core_disconnect(core);
  pw_context_destroy(context);
  pw_loop_destroy(loop);
  // A scan that stops in the second round fails as a whole, and *pNodes stays untouched even
  // though the registry was read.
  if (!scan.bDone) {
    *pError = scan.bFailed ? scan.error : "the PipeWire daemon did not answer in time";
    return false;
  }
  *pNodes = std::move(scan.nodes);
  return true;
}

}  // namespace mvfx::pw
