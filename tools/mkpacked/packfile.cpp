// Packed file layout as the reader walks it: aligned positions with zero
// padding, absolute next_file_offset and ea_offset.
//
// The same layout code writes an image in memory and a host file. A file is
// written as it is made, through one buffer; the fields that name positions
// further on (next_file_offset, ea_offset) are written as zero first and
// filled in once those positions are known, in the buffer while they are
// still there, in the file after that.
//
// Every block starts from an empty dictionary, so the data blocks of several
// members are encoded at the same time by worker threads, in member order,
// each into pieces that the writing thread takes up in file order. A member
// far ahead of the one being written stops when it holds kcbAhead bytes.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "encoder.h"

namespace mkpacked {
namespace {

// A member's data are read and encoded in pieces of this size.
constexpr size_t kcbPiece = 128 * 1024;
// The file buffer holds the codes of one piece and then some.
constexpr size_t kcbFileBuffer = 512 * 1024;
// Encoded bytes a worker may hold for the writer, and the number of workers:
// together they bound the memory (each worker's encoder takes 2 MiB more).
constexpr size_t kcbAhead = 8 * 1024 * 1024;
constexpr unsigned kMaxWorkers = 4;

struct EncodeJob;

struct PackOut {
  std::vector<uint8_t>* pImage = nullptr;  // the image in memory, or
  int fd = -1;                             // the file, through buf, or
  EncodeJob* job = nullptr;                // a worker's pieces, through buf
  std::unique_ptr<uint8_t[]> buf;
  size_t cbBuf = 0;
  size_t cbUsed = 0;    // bytes of buf not yet written
  uint64_t posBuf = 0;  // file position of buf[0]
  int err = 0;          // errno of the first failed write
};

// One member's data block, encoded by a worker. mu guards the rest; cv
// tells the writer of a new piece or the end, and the worker of room.
struct EncodeJob {
  const PackMember* pm = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::unique_ptr<uint8_t[]>, size_t>> pieces;
  size_t cbQueued = 0;
  bool fDone = false, fOk = false;
  std::string error;
  const std::atomic<bool>* pfAbort = nullptr;
};

void HandOn(PackOut& o);

uint64_t Position(const PackOut& o) {
  return o.pImage ? o.pImage->size() : o.posBuf + o.cbUsed;
}

bool WriteAll(int fd, const uint8_t* pb, size_t cb, int& err) {
  while (cb) {
    ssize_t n = write(fd, pb, cb);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      return false;
    }
    pb += n;
    cb -= (size_t)n;
  }
  return true;
}

void Flush(PackOut& o) {
  if (o.pImage || o.cbUsed == 0) return;
  if (o.job) {
    HandOn(o);
    return;
  }
  if (!o.err) WriteAll(o.fd, o.buf.get(), o.cbUsed, o.err);
  o.posBuf += o.cbUsed;
  o.cbUsed = 0;
}

// Room for cb bytes at the end (cb at most the buffer's size); Commit takes
// up to where they were written.
uint8_t* Reserve(PackOut& o, size_t cb) {
  if (o.pImage) {
    size_t at = o.pImage->size();
    o.pImage->resize(at + cb);
    return o.pImage->data() + at;
  }
  if (o.cbBuf - o.cbUsed < cb) Flush(o);
  return o.buf.get() + o.cbUsed;
}
void Commit(PackOut& o, uint8_t* pEnd) {
  if (o.pImage) o.pImage->resize((size_t)(pEnd - o.pImage->data()));
  else o.cbUsed = (size_t)(pEnd - o.buf.get());
}

void PutBytes(PackOut& o, const void* pv, size_t cb) {
  const uint8_t* pb = (const uint8_t*)pv;
  while (cb) {
    size_t n = cb < kcbPiece ? cb : kcbPiece;
    uint8_t* p = Reserve(o, n);
    memcpy(p, pb, n);
    Commit(o, p + n);
    pb += n;
    cb -= n;
  }
}
void PutZeros(PackOut& o, size_t cb) {
  uint8_t* p = Reserve(o, cb);
  memset(p, 0, cb);
  Commit(o, p + cb);
}

// Overwrites bytes written before.
void Patch(PackOut& o, uint64_t at, const uint8_t* pb, size_t cb) {
  if (o.pImage) {
    memcpy(o.pImage->data() + at, pb, cb);
    return;
  }
  while (cb && at < o.posBuf && !o.err) {  // already in the file
    size_t n = o.posBuf - at < cb ? (size_t)(o.posBuf - at) : cb;
    ssize_t got = pwrite(o.fd, pb, n, (off_t)at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      o.err = got < 0 ? errno : EIO;
      return;
    }
    at += (uint64_t)got;
    pb += got;
    cb -= (size_t)got;
  }
  if (at < o.posBuf) return;
  if (cb) memcpy(o.buf.get() + (at - o.posBuf), pb, cb);
}
void Patch32(PackOut& o, uint64_t at, uint32_t x) {
  uint8_t b[4];
  for (int i = 0; i < 4; i++) b[i] = (uint8_t)(x >> (8 * i));
  Patch(o, at, b, 4);
}

void Put16(uint8_t* p, uint16_t x) {
  p[0] = (uint8_t)x;
  p[1] = (uint8_t)(x >> 8);
}
void Put32(uint8_t* p, uint32_t x) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(x >> (8 * i));
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) { Put32(&v[at], x); }

// Zero bytes up to the next multiple of 4. Every block starts at a multiple
// of 4 of the file, so this agrees with the reader counting from a run's start.
void PadTo4(PackOut& o) { PutZeros(o, (size_t)((4 - Position(o) % 4) % 4)); }

void CommonHead(uint8_t* p, uint16_t ver, const PackMember& m) {
  Put16(p, 0x96A5);
  Put16(p + 2, ver);
  Put16(p + 4, m.date);
  Put16(p + 6, m.time);
  Put16(p + 8, m.attribute);
}
bool AnyCritical(const PackMember& m) {
  for (const PackEa& ea : m.eas)
    if (ea.flags & 0x80) return true;
  return false;
}
uint64_t DataSize(const PackMember& m) { return m.hostPath.empty() ? m.data.size() : m.cbHost; }

// Every reason to refuse the members, found before anything is written.
bool CheckMembers(uint16_t ver, const std::vector<PackMember>& members, std::string& error) {
  if (members.empty()) {
    error = "no input";
    return false;
  }
  if (ver != kVer20 && members.size() != 1) {
    error = "versions 1.1 and 1.3 hold one member";
    return false;
  }
  std::vector<uint8_t> eaList;
  for (const PackMember& m : members) {
    if (ver == kVer11) {
      if (m.name.size() > 12) {
        error = "a version 1.1 name has at most 12 characters: " + m.name;
        return false;
      }
      continue;
    }
    size_t cbName = m.name.size() + 1;
    if (ver == kVer20)
      while (cbName % 4 != 2) cbName++;
    if (cbName > 260) {
      error = "name too long: " + m.name;
      return false;
    }
    if (!BuildFeaList(m.eas, eaList)) {
      error = "extended attributes too long: " + m.name;
      return false;
    }
    // The header's file_size field is 32 bits.
    if (ver == kVer20 && DataSize(m) > 0xFFFFFFFFu) {
      error = "file too large: " + m.name;
      return false;
    }
  }
  return true;
}

// One block of bytes in memory.
void PutBlock(PackOut& o, BlockEncoder* enc, const uint8_t* pb, size_t cb) {
  BeginBlock(enc);
  do {
    size_t n = cb < kcbPiece ? cb : kcbPiece;
    uint8_t* p = Reserve(o, EncodeRoom(n));
    Commit(o, EncodeMore(enc, pb, n, p));
    pb += n;
    cb -= n;
  } while (cb);
  Commit(o, EndBlock(enc, Reserve(o, kEndRoom)));
}

// The data block of a member from its host file.
bool EncodeHostData(PackOut& o, BlockEncoder* enc, const PackMember& m, std::string& error) {
  int fd = open(m.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || (uint64_t)st.st_dev != m.hostDev ||
      (uint64_t)st.st_ino != m.hostIno) {
    if (fd >= 0) close(fd);
    error = "cannot read " + m.hostPath;
    return false;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<uint8_t[]> piece(new uint8_t[kcbPiece]);
  BeginBlock(enc);
  // The size the member was read with is what its header says: a file that
  // grew since gives that many bytes, one that shrank is an error.
  uint64_t cbLeft = m.cbHost;
  while (cbLeft) {
    size_t cbWant = cbLeft < kcbPiece ? (size_t)cbLeft : kcbPiece;
    ssize_t n = read(fd, piece.get(), cbWant);
    if (n < 0 && errno == EINTR) continue;
    // A worker stops when the writer has given up, the writer when its
    // file cannot be written.
    if (n <= 0 || o.err || (o.job && o.job->pfAbort->load())) {
      close(fd);
      error = "cannot read " + m.hostPath;
      return false;
    }
    uint8_t* p = Reserve(o, EncodeRoom((size_t)n));
    Commit(o, EncodeMore(enc, piece.get(), (size_t)n, p));
    cbLeft -= (uint64_t)n;
  }
  close(fd);
  Commit(o, EndBlock(enc, Reserve(o, kEndRoom)));
  return true;
}

// A worker's full buffer goes to the writer; the worker waits while its
// member is too far ahead.
void HandOn(PackOut& o) {
  EncodeJob& job = *o.job;
  std::unique_lock<std::mutex> lock(job.mu);
  job.pieces.emplace_back(std::move(o.buf), o.cbUsed);
  job.cbQueued += o.cbUsed;
  job.cv.notify_all();
  job.cv.wait(lock, [&] { return job.cbQueued <= kcbAhead || job.pfAbort->load(); });
  lock.unlock();
  o.buf.reset(new uint8_t[o.cbBuf]);
  o.posBuf += o.cbUsed;
  o.cbUsed = 0;
}

struct EncodePool {
  std::vector<std::unique_ptr<EncodeJob>> jobs;  // by member; none for a member encoded in place
  std::vector<EncodeJob*> order;
  std::atomic<size_t> next{0};
  std::atomic<bool> fAbort{false};
  std::vector<std::thread> threads;

  ~EncodePool() {
    fAbort = true;
    for (EncodeJob* job : order) {
      std::lock_guard<std::mutex> lock(job->mu);
      job->cv.notify_all();
    }
    for (std::thread& t : threads) t.join();
  }
};

void EncodeWorker(EncodePool* pool) {
  BlockEncoder* enc = NewBlockEncoder();
  for (size_t i; (i = pool->next++) < pool->order.size();) {
    EncodeJob& job = *pool->order[i];
    PackOut o;
    o.job = &job;
    o.cbBuf = kcbFileBuffer;
    o.buf.reset(new uint8_t[o.cbBuf]);
    std::string error;
    bool fOk = !pool->fAbort && EncodeHostData(o, enc, *job.pm, error);
    if (fOk) Flush(o);
    std::lock_guard<std::mutex> lock(job.mu);
    job.fDone = true;
    job.fOk = fOk;
    job.error = error;
    job.cv.notify_all();
  }
  FreeBlockEncoder(enc);
}

unsigned UsableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return (unsigned)CPU_COUNT(&set);
  return std::thread::hardware_concurrency();
}

// Workers for the data blocks of a version 2.0 file of several members; no
// pool (everything in place) where a second processor or thread is missing.
void StartPool(EncodePool& pool, uint16_t ver, const std::vector<PackMember>& members) {
  if (ver != kVer20) return;
  pool.jobs.resize(members.size());
  for (size_t i = 0; i < members.size(); i++) {
    if (members[i].hostPath.empty() || members[i].cbHost == 0) continue;
    pool.jobs[i].reset(new EncodeJob);
    pool.jobs[i]->pm = &members[i];
    pool.jobs[i]->pfAbort = &pool.fAbort;
    pool.order.push_back(pool.jobs[i].get());
  }
  unsigned cWorkers = UsableCpus();
  if (cWorkers > kMaxWorkers) cWorkers = kMaxWorkers;
  if (cWorkers > pool.order.size()) cWorkers = (unsigned)pool.order.size();
  if (cWorkers < 2) cWorkers = 0;
  for (unsigned i = 0; i < cWorkers; i++) {
    try {
      pool.threads.emplace_back(EncodeWorker, &pool);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (pool.threads.empty()) {
    pool.jobs.clear();
    pool.order.clear();
  }
}

// The writer takes up a worker's pieces as they come.
bool TakeJob(PackOut& o, EncodeJob& job, std::string& error) {
  for (;;) {
    std::unique_lock<std::mutex> lock(job.mu);
    job.cv.wait(lock, [&] { return !job.pieces.empty() || job.fDone; });
    if (job.pieces.empty()) {
      if (!job.fOk) error = job.error;
      return job.fOk;
    }
    std::unique_ptr<uint8_t[]> piece = std::move(job.pieces.front().first);
    size_t cb = job.pieces.front().second;
    job.pieces.pop_front();
    job.cbQueued -= cb;
    job.cv.notify_all();
    lock.unlock();
    Flush(o);
    if (!o.err) WriteAll(o.fd, piece.get(), cb, o.err);
    o.posBuf += cb;
    if (o.err) return false;
  }
}

// The data block of a member, from memory or from its host file.
bool PutDataBlock(PackOut& o, BlockEncoder* enc, EncodePool* pool, size_t iMember,
                  const PackMember& m, std::string& error) {
  if (pool && iMember < pool->jobs.size() && pool->jobs[iMember])
    return TakeJob(o, *pool->jobs[iMember], error);
  if (!m.hostPath.empty()) return EncodeHostData(o, enc, m, error);
  PutBlock(o, enc, m.data.data(), m.data.size());
  return true;
}

void PutEaBlock(PackOut& o, BlockEncoder* enc, const PackMember& m) {
  std::vector<uint8_t> eaList;
  BuildFeaList(m.eas, eaList);  // checked before
  PutBlock(o, enc, eaList.data(), eaList.size());
}

// Header fields name positions in 32 bits.
bool FitsOffset(uint64_t pos, std::string& error) {
  if (pos <= 0xFFFFFFFFu) return true;
  error = "the packed file would exceed 4 GiB";
  return false;
}

// The members, checked before.
bool PutPackedFile(PackOut& o, uint16_t ver, const std::vector<PackMember>& members,
                   EncodePool* pool, std::string& error) {
  static thread_local BlockEncoder* enc = NewBlockEncoder();
  uint8_t head[26 + 260];
  if (ver == kVer11) {
    const PackMember& m = members[0];
    memset(head, 0, 23);
    CommonHead(head, ver, m);
    memcpy(head + 10, m.name.data(), m.name.size());
    PutBytes(o, head, 23);
    return PutDataBlock(o, enc, pool, 0, m, error);
  }
  if (ver == kVer13) {
    const PackMember& m = members[0];
    memset(head, 0, 15);
    CommonHead(head, ver, m);
    head[14] = AnyCritical(m) ? 1 : 0;
    PutBytes(o, head, 15);
    PutBytes(o, m.name.c_str(), m.name.size() + 1);
    bool fEas = !m.eas.empty();
    if ((DataSize(m) != 0 || !fEas) && !PutDataBlock(o, enc, pool, 0, m, error)) return false;
    if (fEas) {
      if (!FitsOffset(Position(o), error)) return false;
      Patch32(o, 10, (uint32_t)Position(o));
      PutEaBlock(o, enc, m);
    }
    return true;
  }
  // Version 2.0: header lengths are multiples of 4 (filename_length is 2 more
  // than a multiple of 4, hence even), so every block starts aligned.
  uint64_t prevHeader = 0;
  for (size_t i = 0; i < members.size(); i++) {
    const PackMember& m = members[i];
    size_t cbName = m.name.size() + 1;
    while (cbName % 4 != 2) cbName++;
    uint64_t at = Position(o);
    if (!FitsOffset(at, error)) return false;
    if (i > 0) Patch32(o, prevHeader + 20, (uint32_t)at);
    prevHeader = at;
    memset(head, 0, 26 + cbName);
    CommonHead(head, ver, m);
    Put16(head + 10, AnyCritical(m) ? 1 : 0);
    Put32(head + 16, (uint32_t)DataSize(m));
    Put16(head + 24, (uint16_t)cbName);
    memcpy(head + 26, m.name.data(), m.name.size());
    PutBytes(o, head, 26 + cbName);
    bool fEas = !m.eas.empty();
    bool fData = DataSize(m) != 0;
    // A member after the first with file_size 0 begins with its EA block; an
    // empty file without attributes gets an empty list there.
    if (fData || (i == 0 && !fEas)) {
      if (!PutDataBlock(o, enc, pool, i, m, error)) return false;
      PadTo4(o);
    }
    if (fEas) {
      if (!FitsOffset(Position(o), error)) return false;
      Patch32(o, at + 12, (uint32_t)Position(o));
      PutEaBlock(o, enc, m);
      PadTo4(o);
    } else if (!fData && i > 0) {
      PutEaBlock(o, enc, m);
      PadTo4(o);
    }
  }
  return true;
}

}  // namespace

bool BuildFeaList(const std::vector<PackEa>& eas, std::vector<uint8_t>& out) {
  out.assign(4, 0);
  for (const PackEa& ea : eas) {
    if (ea.name.empty() || ea.name.size() > 255 || ea.value.size() > 65535) return false;
    size_t at = out.size();
    out.resize(at + 4);
    out[at] = ea.flags;
    out[at + 1] = (uint8_t)ea.name.size();
    Put16(&out[at + 2], (uint16_t)ea.value.size());
    out.insert(out.end(), ea.name.begin(), ea.name.end());
    out.push_back(0);
    out.insert(out.end(), ea.value.begin(), ea.value.end());
    if (out.size() > 65535) return false;
  }
  Put32(out, 0, (uint32_t)out.size());
  return true;
}

bool BuildPackedFile(uint16_t ver, const std::vector<PackMember>& members,
                     std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (!CheckMembers(ver, members, error)) return false;
  PackOut o;
  o.pImage = &out;
  return PutPackedFile(o, ver, members, nullptr, error);
}

bool WritePackedFile(uint16_t ver, const std::vector<PackMember>& members,
                     const std::string& output, std::string& error) {
  if (!CheckMembers(ver, members, error)) return false;
  // Opened without truncating: an output that is also an input must be found
  // before its contents are lost.
  PackOut o;
  o.fd = open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  struct stat st;
  if (o.fd < 0 || fstat(o.fd, &st) != 0) {
    error = "cannot write " + output + ": " + strerror(errno);
    if (o.fd >= 0) close(o.fd);
    return false;
  }
  for (const PackMember& m : members) {
    if (!m.hostPath.empty() && m.hostDev == (uint64_t)st.st_dev && m.hostIno == (uint64_t)st.st_ino) {
      close(o.fd);
      error = "the output " + output + " is also an input";
      return false;
    }
  }
  bool fRegular = S_ISREG(st.st_mode);
  if (fRegular && ftruncate(o.fd, 0) != 0) {
    error = "cannot write " + output + ": " + strerror(errno);
    close(o.fd);
    return false;
  }
  bool fOk;
  if (!fRegular) {
    // A pipe or a device cannot take the header fields filled in later: the
    // file is made in memory and written whole.
    std::vector<uint8_t> image;
    PackOut om;
    om.pImage = &image;
    fOk = PutPackedFile(om, ver, members, nullptr, error);
    if (fOk) WriteAll(o.fd, image.data(), image.size(), o.err);
  } else {
    o.cbBuf = kcbFileBuffer;
    o.buf.reset(new uint8_t[o.cbBuf]);
    EncodePool pool;
    StartPool(pool, ver, members);
    fOk = PutPackedFile(o, ver, members, &pool, error);
  }
  Flush(o);
  if (o.err) {  // whatever else went wrong after it
    error = "cannot write " + output + ": " + strerror(o.err);
    fOk = false;
  }
  if (close(o.fd) != 0 && fOk) {
    error = "cannot write " + output + ": " + strerror(errno);
    fOk = false;
  }
  // No half-written packed file stays behind under the name given.
  if (!fOk && fRegular) unlink(output.c_str());
  return fOk;
}

bool ReadHostMember(const std::string& path, PackMember& m, std::string& error) {
  m = PackMember();
  struct stat st;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    error = "cannot read " + path;
    return false;
  }
  close(fd);
  m.hostPath = path;
  m.cbHost = (uint64_t)st.st_size;
  m.hostDev = (uint64_t)st.st_dev;
  m.hostIno = (uint64_t)st.st_ino;
  m.name = path;
  for (char& ch : m.name)
    if (ch == '/') ch = '\\';

  struct tm lt;
  localtime_r(&st.st_mtime, &lt);
  int year = lt.tm_year + 1900 - 1980;
  if (year < 0) year = 0;
  if (year > 127) year = 127;
  m.date = (uint16_t)((year << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  m.time = (uint16_t)((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));

  // The layer keeps read-only as the permissions and hidden, system and
  // archived in an attribute of its own.
  m.attribute = (st.st_mode & 0222) ? 0 : 0x01;
  unsigned char b = 0;
  if (getxattr(path.c_str(), "user.os2:attr", &b, 1) == 1) m.attribute |= b & (0x02 | 0x04 | 0x20);

  std::set<std::string> critical;
  std::vector<char> v(65536);
  ssize_t n = getxattr(path.c_str(), "user.os2:critical", v.data(), v.size());
  for (ssize_t i = 0; n > 0 && i < n;) {
    std::string name(&v[i]);
    critical.insert(name);
    i += (ssize_t)name.size() + 1;
  }
  std::vector<char> names(65536);
  ssize_t cbNames = listxattr(path.c_str(), names.data(), names.size());
  for (ssize_t i = 0; cbNames > 0 && i < cbNames;) {
    std::string host(&names[i]);
    i += (ssize_t)host.size() + 1;
    if (host.compare(0, 5, "user.") != 0 || host.size() == 5) continue;
    std::string name = host.substr(5);
    if (name.find(':') != std::string::npos) continue;  // the layer's own
    ssize_t cbValue = getxattr(path.c_str(), host.c_str(), v.data(), v.size());
    if (cbValue < 0) continue;
    PackEa ea;
    ea.name = name;
    ea.value.assign(v.data(), (size_t)cbValue);
    ea.flags = critical.count(name) ? 0x80 : 0;
    m.eas.push_back(ea);
  }
  return true;
}

}  // namespace mkpacked
