// Queues: DosCreateQueue, DosOpenQueue, DosWriteQueue, DosReadQueue,
// DosQueryQueue, DosPurgeQueue, DosCloseQueue.
//
// A queue lives inside the process that creates it, as on the platform: the
// table below is per process, handles are small numbers that are never reused,
// and only this process reads. Elements keep the writer's data address; data
// that the layer itself writes (session end notices) is owned by the queue and
// stays valid until the queue is closed.
#include "os2/dosproc.h"
#include "os2/errors.h"
#include "dos/queues.h"
#include "internal/faults.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace os2 {
namespace {

struct Element {
  REQUESTDATA request;
  ULONG cbData;
  PVOID data;
  BYTE priority;
};

struct Queue {
  std::string name;  // upper case
  ULONG order;       // QUE_FIFO, QUE_LIFO, QUE_PRIORITY
  std::deque<Element> elements;
  std::vector<std::unique_ptr<ULONG[]>> owned;
  bool closed = false;
  std::condition_variable changed;
};

// Never destroyed: a session's watcher thread may still write an end notice
// while the process is exiting.
std::mutex& g_lock = *new std::mutex;
std::map<HQUEUE, std::shared_ptr<Queue>>& g_queues = *new std::map<HQUEUE, std::shared_ptr<Queue>>;
HQUEUE g_nextHandle = 1;

std::string Upper(const char* s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::shared_ptr<Queue> FindByName(const std::string& upperName) {
  for (auto& [h, q] : g_queues)
    if (q->name == upperName) return q;
  return nullptr;
}

std::shared_ptr<Queue> FindByHandle(HQUEUE hq) {
  auto it = g_queues.find(hq);
  return it == g_queues.end() ? nullptr : it->second;
}

// Caller holds g_lock.
void Insert(Queue& q, const Element& e) {
  if (q.order == QUE_LIFO) {
    q.elements.push_front(e);
  } else if (q.order == QUE_PRIORITY) {
    // Higher priority first; equal priorities keep their order of arrival.
    auto at = std::find_if(q.elements.begin(), q.elements.end(),
                           [&](const Element& x) { return x.priority < e.priority; });
    q.elements.insert(at, e);
  } else {
    q.elements.push_back(e);
  }
  q.changed.notify_all();
}

}  // namespace

bool WriteOwnedElement(const std::string& name, ULONG request, std::unique_ptr<ULONG[]> data,
                       ULONG cbData, pid_t writer) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto q = FindByName(Upper(name.c_str()));
  if (!q) return false;
  Element e{{static_cast<PID>(writer), request}, cbData, data.get(), 0};
  q->owned.push_back(std::move(data));
  Insert(*q, e);
  return true;
}

}  // namespace os2

using namespace os2;

APIRET DosCreateQueue(PHQUEUE phq, ULONG priority, PCSZ pszName) {
  OS2_FAULT_POINT("DosCreateQueue");
  if (!phq || !pszName) return ERROR_INVALID_PARAMETER;
  ULONG order = priority & 3;
  if (order > QUE_PRIORITY || (priority & ~7u)) return ERROR_QUE_INVALID_PRIORITY;
  std::string name = Upper(pszName);
  if (name.rfind("\\QUEUES\\", 0) != 0 || name.size() == 8 || name.size() >= CCHMAXPATH)
    return ERROR_QUE_INVALID_NAME;
  std::lock_guard<std::mutex> guard(g_lock);
  if (FindByName(name)) return ERROR_QUE_DUPLICATE;
  auto q = std::make_shared<Queue>();
  q->name = name;
  q->order = order;
  HQUEUE h = g_nextHandle++;
  g_queues[h] = q;
  *phq = h;
  return NO_ERROR;
}

APIRET DosOpenQueue(PPID ppid, PHQUEUE phq, PCSZ pszName) {
  OS2_FAULT_POINT("DosOpenQueue");
  if (!ppid || !phq || !pszName) return ERROR_INVALID_PARAMETER;
  std::string name = Upper(pszName);
  std::lock_guard<std::mutex> guard(g_lock);
  for (auto& [h, q] : g_queues)
    if (q->name == name) {
      *phq = h;
      *ppid = static_cast<PID>(getpid());
      return NO_ERROR;
    }
  return ERROR_QUE_NAME_NOT_EXIST;
}

APIRET DosWriteQueue(HQUEUE hq, ULONG request, ULONG cbData, PVOID pbData, ULONG priority) {
  OS2_FAULT_POINT("DosWriteQueue");
  if (priority > 15) return ERROR_QUE_INVALID_PRIORITY;
  std::lock_guard<std::mutex> guard(g_lock);
  auto q = FindByHandle(hq);
  if (!q) return ERROR_QUE_INVALID_HANDLE;
  Insert(*q, {{static_cast<PID>(getpid()), request}, cbData, pbData, static_cast<BYTE>(priority)});
  return NO_ERROR;
}

APIRET DosReadQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf,
                    ULONG element, BOOL wait, PBYTE ppriority, HEV hsem) {
  OS2_FAULT_POINT("DosReadQueue");
  if (!pRequest || !pcbData || !ppbuf) return ERROR_INVALID_PARAMETER;
  if (wait != DCWW_WAIT && wait != DCWW_NOWAIT) return ERROR_QUE_INVALID_WAIT;
  // Element codes come only from peeking, which no program does: 0 is the first.
  if (element != 0) return ERROR_QUE_ELEMENT_NOT_EXIST;
  std::unique_lock<std::mutex> guard(g_lock);
  auto q = FindByHandle(hq);
  if (!q) return ERROR_QUE_INVALID_HANDLE;
  while (q->elements.empty()) {
    if (wait == DCWW_NOWAIT) return ERROR_QUE_EMPTY;
    q->changed.wait(guard);
    if (q->closed) return ERROR_QUE_INVALID_HANDLE;
  }
  Element e = q->elements.front();
  q->elements.pop_front();
  *pRequest = e.request;
  *pcbData = e.cbData;
  *ppbuf = e.data;
  if (ppriority) *ppriority = e.priority;
  return NO_ERROR;
}

APIRET DosQueryQueue(HQUEUE hq, PULONG pcbEntries) {
  OS2_FAULT_POINT("DosQueryQueue");
  if (!pcbEntries) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> guard(g_lock);
  auto q = FindByHandle(hq);
  if (!q) return ERROR_QUE_INVALID_HANDLE;
  *pcbEntries = static_cast<ULONG>(q->elements.size());
  return NO_ERROR;
}

APIRET DosPurgeQueue(HQUEUE hq) {
  OS2_FAULT_POINT("DosPurgeQueue");
  std::lock_guard<std::mutex> guard(g_lock);
  auto q = FindByHandle(hq);
  if (!q) return ERROR_QUE_INVALID_HANDLE;
  q->elements.clear();
  return NO_ERROR;
}

APIRET DosCloseQueue(HQUEUE hq) {
  OS2_FAULT_POINT("DosCloseQueue");
  std::lock_guard<std::mutex> guard(g_lock);
  auto q = FindByHandle(hq);
  if (!q) return ERROR_QUE_INVALID_HANDLE;
  g_queues.erase(hq);
  q->closed = true;
  q->changed.notify_all();
  return NO_ERROR;
}
