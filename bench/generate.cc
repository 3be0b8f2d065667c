// tq_bench_gen: writes a hub-sized node for the AUTO benchmark, the same bytes for the same
// seed and sizes.
//
//   tq_bench_gen --out DIR [--areas N] [--users N] [--requests N] [--links N] [--seed N]
//                [--forwarded PERCENT]
//
// DIR receives:
//   squish.cfg        two own addresses in zones 2 and 1, one group per zone with an uplink,
//                     the users and N EchoArea lines of about --links nodes each (the feed
//                     is the group's uplink), some areas locked, some passthrough
//   netmail/N.msg     the requests, as a tosser stores arriving netmail (190-byte header,
//                     INTL / FMPT / TOPT / MSGID / PID kludges, CR line ends, a final NUL)
//   lists/*.lst       the uplinks' area lists: every configured tag of the zone and more
//   areas/            the directory in which new areas' message bases are created
//   tarquel.hdr .trl .hlp   header, trailer and help text
//   inputs.lst        every file that a run reads, one a line (for the I/O floor)
//   links.txt         the number of links configured (for the memory-per-link figure)
//   add.txt           an area tag and a user's address not linked to it, for the benchmark
//                     of an ADD of one link
//
// Requests come from random users; their bodies mix +TAG, bare TAG, -TAG (mostly areas the
// sender is linked to), ^TAG, tags that only an uplink offers, tags nobody knows, %QUERY,
// %LIST and a few %HELP; a tear line and an origin line end each body. --forwarded gives the
// share of commands (in percent, default 10) that ask for a tag only an uplink offers: each
// such request creates an area and its message base, so a small share (the light hub, 1)
// makes a run that mostly links and unlinks existing areas. A few requests carry
// a wrong password or come from an unknown node, as on a real hub.
//
// Standalone on purpose: it links nothing of Tarquel, so a fault in the program cannot make
// the benchmark's input wrong.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and the same everywhere, so a seed names one node.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [0, n).
  uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
  // True with probability percent / 100.
  bool chance(uint32_t percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

struct Address {
  uint16_t zone = 0, net = 0, node = 0, point = 0;
  bool operator<(const Address& o) const {
    if (net != o.net) return net < o.net;
    if (node != o.node) return node < o.node;
    return point < o.point;
  }
  bool operator==(const Address&) const = default;
};

std::string full(const Address& a) {
  std::string out = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) out += "." + std::to_string(a.point);
  return out;
}

// The shortest text that reads back as `a` after `previous` (the network's node-list
// shorthand, as the program writes it).
std::string relative(const Address& previous, const Address& a) {
  std::string out;
  if (previous.zone != a.zone) {
    out = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  } else if (previous.net != a.net) {
    out = std::to_string(a.net) + "/" + std::to_string(a.node);
  } else if (previous.node != a.node || a.point == 0) {
    out = std::to_string(a.node);
  }
  if (a.point != 0) out += "." + std::to_string(a.point);
  return out;
}

struct User {
  std::vector<Address> addresses;  // the first is the main address
  std::string password;
  std::string keys;
  std::string name;
};

struct Area {
  std::string tag;
  int zone_index = 0;  // 0: zone 2, 1: zone 1
  bool passthrough = false;
  bool locked = false;
  std::vector<Address> nodes;  // the feed first
};

// One address of a user, as a pool entry of its zone.
struct PoolEntry {
  Address address;
  int user = 0;
};

constexpr uint16_t ZONES[2] = {2, 1};
constexpr const char* NETWORKS[2] = {"FIDO", "OTHER"};
constexpr const char* GROUPS[2] = {"FIDONET", "OTHERNET"};
const Address OWN[2] = {{2, 280, 50, 0}, {1, 100, 50, 0}};
const Address UPLINK[2] = {{2, 280, 1, 0}, {1, 100, 1, 0}};
constexpr const char* TOPICS[] = {"PROG",   "LINUX", "ADMIN",  "CHAT",  "HAM",     "SCIFI",
                                  "GAMES",  "NEWS",  "MUSIC",  "BOOKS", "TECH",    "SYSOP",
                                  "BBS",    "HUMOR", "SPORT",  "AUTO",  "HEALTH",  "FOOD",
                                  "TRAVEL", "PHOTO", "MOVIES", "ELEC",  "WEATHER", "HISTORY"};
constexpr size_t TOPIC_COUNT = sizeof TOPICS / sizeof TOPICS[0];
constexpr const char* FIRST_NAMES[] = {"John", "Mary", "Paul", "Anna", "Igor", "Lena", "Marc", "Rita",
                                       "Oleg", "Nina", "Carl", "Vera", "Tom",  "Eva",  "Sam",  "Ida"};
constexpr const char* LAST_NAMES[] = {"Smith",  "Berg",  "Novak",  "Weber",   "Rossi",  "Dubois", "Klein",
                                      "Larsen", "Costa", "Moreau", "Fischer", "Jensen", "Horvat"};

struct Options {
  std::string out;
  uint32_t areas = 10000;
  uint32_t users = 300;
  uint32_t requests = 1000;
  uint32_t links = 50;
  uint64_t seed = 1;
  uint32_t forwarded = 10;  // percent of commands that ask for a tag only an uplink offers
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "tq_bench_gen: %s\n", what.c_str());
  std::exit(1);
}

void make_dir(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    fail("cannot create " + path + ": " + std::strerror(errno));
}

void write_file(const std::string& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) fail("cannot create " + path + ": " + std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
    fail("cannot write " + path);
  }
}

uint32_t number_argument(const char* name, const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value > 100000000ul)
    fail(std::string("bad number for ") + name + ": " + text);
  return static_cast<uint32_t>(value);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) fail("missing value for " + arg);
    const char* value = argv[++i];
    if (arg == "--out") o.out = value;
    else if (arg == "--areas") o.areas = number_argument("--areas", value);
    else if (arg == "--users") o.users = number_argument("--users", value);
    else if (arg == "--requests") o.requests = number_argument("--requests", value);
    else if (arg == "--links") o.links = number_argument("--links", value);
    else if (arg == "--seed") o.seed = number_argument("--seed", value);
    else if (arg == "--forwarded") o.forwarded = number_argument("--forwarded", value);
    else fail("unknown option " + arg);
  }
  if (o.out.empty())
    fail("usage: tq_bench_gen --out DIR [--areas N] [--users N] [--requests N] [--links N] [--seed N]");
  if (o.areas < 2 || o.users < 4 || o.links < 2) fail("need at least 2 areas, 4 users and 2 links");
  if (o.forwarded > 10) fail("--forwarded is a percent of at most 10");
  // *.MSG numbers are 16 bits and the replies, continuations and uplink requests of the run
  // are numbered after the requests.
  if (o.requests > 8000) fail("at most 8000 requests");
  return o;
}

// ---- the *.MSG bytes of one arriving request ------------------------------------------------

void put_text(std::string* out, const std::string& text, size_t width) {
  std::string field = text.substr(0, width - 1);
  field.resize(width, '\0');
  *out += field;
}

void put_u16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8));
}

struct Request {
  std::string from, to, subject;
  Address origin, destination;
  uint32_t serial = 0;
  std::string text;  // CR line ends
};

std::string message_bytes(const Request& m, uint32_t day) {
  std::string out;
  put_text(&out, m.from, 36);
  put_text(&out, m.to, 36);
  put_text(&out, m.subject, 72);
  const unsigned hour = day % 24, minute = (day * 7) % 60, second = (day * 13) % 60;
  char date[32];
  std::snprintf(date, sizeof date, "%02u Mar 24  %02u:%02u:%02u", 1 + day % 28, hour, minute, second);
  put_text(&out, date, 20);
  put_u16(&out, 0);                   // 164 times read
  put_u16(&out, m.destination.node);  // 166
  put_u16(&out, m.origin.node);       // 168
  put_u16(&out, 0);                   // 170 cost
  put_u16(&out, m.origin.net);        // 172
  put_u16(&out, m.destination.net);   // 174
  const uint16_t packed_date = static_cast<uint16_t>((1 + day % 28) | (3 << 5) | ((2024 - 1980) << 9));
  const uint16_t packed_time = static_cast<uint16_t>((second / 2) | (minute << 5) | (hour << 11));
  for (int i = 0; i < 2; ++i) {  // 176 written, 180 arrived
    put_u16(&out, packed_date);
    put_u16(&out, packed_time);
  }
  put_u16(&out, 0);       // 184 reply to
  put_u16(&out, 0x0001);  // 186 attributes: private
  put_u16(&out, 0);       // 188 next reply

  char line[128];
  std::snprintf(line, sizeof line, "\x01INTL %u:%u/%u %u:%u/%u\r", m.destination.zone, m.destination.net,
                m.destination.node, m.origin.zone, m.origin.net, m.origin.node);
  out += line;
  if (m.origin.point != 0)
    out +=
        "\x01"
        "FMPT " +
        std::to_string(m.origin.point) + "\r";
  if (m.destination.point != 0) out += "\x01TOPT " + std::to_string(m.destination.point) + "\r";
  std::snprintf(line, sizeof line, "\x01MSGID: %s %08x\r", full(m.origin).c_str(), m.serial);
  out += line;
  out += "\x01PID: GoldED+/LNX 1.1.5\r";
  out += "\x01TZUTC: 0100\r";
  out += m.text;
  out += '\0';
  return out;
}

// ---- the node -------------------------------------------------------------------------------

std::string make_password(Random& random) {
  static constexpr char LETTERS[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";
  std::string out;
  const uint32_t length = 6 + random.below(5);
  for (uint32_t i = 0; i < length; ++i) out += LETTERS[random.below(sizeof LETTERS - 1)];
  return out;
}

std::string area_tag(const char* network, Random& random, uint32_t number, const char* kind) {
  char text[64];
  std::snprintf(text, sizeof text, "%s.%s.%s%05u", network, TOPICS[random.below(TOPIC_COUNT)], kind, number);
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  Random random(o.seed * 0x2545F4914F6CDD1Dull + 12345);
  make_dir(o.out);
  make_dir(o.out + "/netmail");
  make_dir(o.out + "/areas");
  make_dir(o.out + "/lists");

  // Users: half in each zone; every fifth also has an address in the other zone; a few are
  // points of the hub itself.
  std::vector<User> users(o.users);
  std::vector<PoolEntry> pools[2];
  for (uint32_t i = 0; i < o.users; ++i) {
    User& u = users[i];
    const int z = static_cast<int>(i % 2);
    Address main_address;
    if (i % 37 == 5) {
      main_address = OWN[z];
      main_address.point = static_cast<uint16_t>(1 + i / 37);
    } else {
      main_address = {ZONES[z], static_cast<uint16_t>(OWN[z].net + 1 + (i / 2) % 12),
                      static_cast<uint16_t>(100 + i), 0};
    }
    u.addresses.push_back(main_address);
    if (i % 5 == 3) {
      const int other = 1 - z;
      u.addresses.push_back({ZONES[other], static_cast<uint16_t>(OWN[other].net + 20 + i % 7),
                             static_cast<uint16_t>(500 + i), 0});
    }
    u.password = make_password(random);
    const uint32_t k = random.below(100);
    u.keys = k < 70 ? "AB" : k < 85 ? "ABC" : k < 95 ? "A" : "";
    u.name = std::string(FIRST_NAMES[random.below(16)]) + "_" + LAST_NAMES[random.below(13)];
    for (const Address& a : u.addresses)
      pools[a.zone == ZONES[0] ? 0 : 1].push_back({a, static_cast<int>(i)});
  }

  // Areas: the first half in zone 2, the rest in zone 1. The feed is the uplink; the
  // downlinks are drawn from the addresses of the zone and written in ascending order, as
  // the program keeps them.
  std::vector<Area> areas(o.areas);
  std::vector<std::vector<uint32_t>> linked(o.users);  // areas each user is linked to
  uint64_t link_count = 0;
  for (uint32_t j = 0; j < o.areas; ++j) {
    Area& a = areas[j];
    a.zone_index = j < o.areas / 2 ? 0 : 1;
    a.tag = area_tag(NETWORKS[a.zone_index], random, j, "A");
    a.passthrough = random.chance(15);
    a.locked = random.chance(8);
    a.nodes.push_back(UPLINK[a.zone_index]);
    std::vector<PoolEntry>& pool = pools[a.zone_index];
    const uint32_t spread = std::max<uint32_t>(1, o.links / 5);
    uint32_t want = o.links - 1 - spread + random.below(2 * spread + 1);
    want = std::min<uint32_t>(want, static_cast<uint32_t>(pool.size()));
    // A partial shuffle picks `want` distinct entries.
    for (uint32_t n = 0; n < want; ++n)
      std::swap(pool[n], pool[n + random.below(static_cast<uint32_t>(pool.size()) - n)]);
    std::vector<PoolEntry> chosen(pool.begin(), pool.begin() + want);
    std::sort(chosen.begin(), chosen.end(),
              [](const PoolEntry& x, const PoolEntry& y) { return x.address < y.address; });
    for (const PoolEntry& p : chosen) {
      a.nodes.push_back(p.address);
      linked[p.user].push_back(j);
    }
    link_count += a.nodes.size();
  }

  // Tags that only the uplinks offer: requests for them are forwarded.
  const uint32_t extra_per_zone = std::max<uint32_t>(20, o.areas / 20);
  std::vector<std::string> offered[2];
  for (int z = 0; z < 2; ++z) {
    for (uint32_t n = 0; n < extra_per_zone; ++n) offered[z].push_back(area_tag(NETWORKS[z], random, n, "N"));
  }

  // ---- squish.cfg ----
  std::string cfg;
  cfg.reserve(static_cast<size_t>(link_count) * 6 + o.areas * 64);
  cfg += "; Hub benchmark node, generated (seed " + std::to_string(o.seed) + ")\n";
  cfg += "Origin The Benchmark Hub\nLogLevel 2\nDuplicates 2000\n";
  cfg += "Address " + full(OWN[0]) + "\nAddress " + full(OWN[1]) + "\n";
  cfg += "NetArea NETMAIL netmail\nBadArea BAD areas/bad -$\nDupeArea DUPES areas/dupes -$\n\n";
  cfg += "#Sysop Hub Operator\n#LogFile tarquel.log\n#LogLevel 3\n";
  cfg += "#Header tarquel.hdr\n#Trailer tarquel.trl\n#HelpText tarquel.hlp\n";
  cfg += "#MsgSize 16\n#MsgFlag Private Kill\n#Forward A\n#RescanLock B\n";
  cfg += "#RescanFile tqrescan.bat\n#RescanCmd squish rescan\n#CreatePath areas\n#IncludeList ON\n\n";
  for (int z = 0; z < 2; ++z) {
    cfg += std::string("#Group ") + GROUPS[z] + (z == 0 ? " *\n" : "\n");
    cfg += "#Zones " + std::to_string(ZONES[z]) + "\n#AutoFlags -$\n";
    cfg += "#EList lists/" + lower(GROUPS[z]) + ".na\n";
    cfg += "#Uplink " + full(UPLINK[z]) + " UP" + std::to_string(z) + "PASS lists/" + lower(GROUPS[z]) +
           ".lst\n";
    cfg += "#EndGroup\n\n";
  }
  for (const User& u : users) {
    cfg += "#User " + full(u.addresses[0]) + " " + u.password;
    for (size_t k = 1; k < u.addresses.size(); ++k) cfg += " @" + full(u.addresses[k]);
    cfg += " #" + u.name;
    if (!u.keys.empty()) cfg += " " + u.keys;
    cfg += "\n";
  }
  cfg += "\n";
  for (uint32_t j = 0; j < o.areas; ++j) {
    const Area& a = areas[j];
    char base[16];
    std::snprintf(base, sizeof base, "%c%07u", a.zone_index == 0 ? 'F' : 'O', j);
    cfg += "EchoArea " + a.tag + " areas/" + base + " -$";
    if (a.passthrough) cfg += " -0";
    Address previous = OWN[0];
    if (a.zone_index == 1) {
      cfg += " -p" + full(OWN[1]);
      previous = OWN[1];
    }
    for (const Address& n : a.nodes) {
      cfg += ' ';
      cfg += relative(previous, n);
      previous = n;
    }
    cfg += "\n";
    if (a.locked) cfg += "#Info " + a.tag + " C\n";
  }
  write_file(o.out + "/squish.cfg", cfg);

  // ---- uplink lists: every tag of the zone and the offered ones, in tag order ----
  for (int z = 0; z < 2; ++z) {
    std::vector<std::string> tags = offered[z];
    for (const Area& a : areas) {
      if (a.zone_index == z) tags.push_back(a.tag);
    }
    std::sort(tags.begin(), tags.end());
    std::string list;
    for (const std::string& t : tags)
      list += t + "  " + TOPICS[t.size() % TOPIC_COUNT] + " discussion echo\n";
    write_file(o.out + "/lists/" + lower(GROUPS[z]) + ".lst", list);
    write_file(o.out + "/lists/" + lower(GROUPS[z]) + ".na", list);  // attached, never read
  }

  write_file(o.out + "/tarquel.hdr",
             "Hello,\r\rthis is the area manager of the Benchmark Hub. Your request was\r"
             "processed as follows:\r\r");
  write_file(o.out + "/tarquel.trl", "\rQuestions? Netmail the sysop.\r\r--- Tarquel\r");
  write_file(o.out + "/tarquel.hlp",
             "Send netmail to Tarquel with your password as the subject.\r"
             "In the text, one command a line:\r"
             "  +TAG or TAG   link the area\r  -TAG         unlink it\r"
             "  ^TAG         link and rescan\r  %QUERY       areas you may link\r"
             "  %LIST        the full list\r  %HELP        this text\r");

  // ---- requests ----
  std::string inputs =
      "squish.cfg\nlists/fidonet.lst\nlists/othernet.lst\ntarquel.hdr\ntarquel.trl\ntarquel.hlp\n";
  for (uint32_t r = 0; r < o.requests; ++r) {
    const uint32_t who = random.below(o.users);
    const User& u = users[who];
    Request m;
    m.from = u.name;
    std::replace(m.from.begin(), m.from.end(), '_', ' ');
    m.to = random.chance(90) ? "Tarquel" : "TARQUEL";
    m.origin = u.addresses[0];
    m.subject = u.password;
    const uint32_t kind = random.below(100);
    if (kind == 0) {
      m.subject = "WrongPass";
    } else if (kind == 1) {
      m.origin = {ZONES[0], 999, static_cast<uint16_t>(1 + r), 0};
      m.from = "Stranger";
    }
    if (random.chance(3)) m.subject += " -Q";
    if (random.chance(2)) m.subject += " -L";
    const int z0 = m.origin.zone == ZONES[0] ? 0 : 1;
    m.destination = OWN[z0];
    m.serial = static_cast<uint32_t>(random.next());

    std::string& t = m.text;
    if (random.chance(8)) t += "%QUERY\r";
    if (random.chance(4)) t += "%LIST\r";
    if (random.chance(1)) t += "%HELP\r";
    const uint32_t commands = 1 + random.below(9);
    for (uint32_t c = 0; c < commands; ++c) {
      // The address (and so the zone) that this command is meant for.
      const Address& via = u.addresses[random.below(static_cast<uint32_t>(u.addresses.size()))];
      const int z = via.zone == ZONES[0] ? 0 : 1;
      const uint32_t first = z == 0 ? 0 : o.areas / 2;
      const uint32_t count = z == 0 ? o.areas / 2 : o.areas - o.areas / 2;
      // Commands past the forwarded share of the band 80-90 link an existing area, so that
      // the default (10) makes the same node as before the option.
      const uint32_t p = random.below(100);
      const bool forwarded = p >= 80 && p < 80 + o.forwarded;
      std::string word;
      if (p < 40 || (p >= 80 && p < 90 && !forwarded)) {
        const std::string& tag = areas[first + random.below(count)].tag;
        const uint32_t form = random.below(10);
        word = form < 6 ? "+" + tag : form < 9 ? tag : lower(tag);
      } else if (p < 70) {
        const std::vector<uint32_t>& mine = linked[who];
        const uint32_t area = !mine.empty() && random.chance(85)
                                  ? mine[random.below(static_cast<uint32_t>(mine.size()))]
                                  : first + random.below(count);
        word = "-" + areas[area].tag;
      } else if (p < 80) {
        word = "^" + areas[first + random.below(count)].tag;
      } else if (forwarded) {
        word = "+" + offered[z][random.below(static_cast<uint32_t>(offered[z].size()))];
      } else {
        word = "+" + area_tag(NETWORKS[z], random, random.below(100000), "X");
      }
      t += word + "\r";
    }
    t += "\r--- GoldED+/LNX 1.1.5\r * Origin: " + m.from + "'s point of view (" + full(m.origin) + ")\r";

    const std::string name = "netmail/" + std::to_string(r + 1) + ".msg";
    write_file(o.out + "/" + name, message_bytes(m, r));
    inputs += name + "\n";
  }
  write_file(o.out + "/inputs.lst", inputs);
  write_file(o.out + "/links.txt", std::to_string(link_count) + "\n");

  // An ADD of one link: from an area in the middle of the first zone on, the first area and
  // user of its zone who is not linked to it yet.
  {
    std::string add;
    for (uint32_t k = 0; k < o.areas && add.empty(); ++k) {
      const Area& a = areas[(o.areas / 4 + k) % o.areas];
      for (const User& u : users) {
        const Address& main_address = u.addresses[0];
        if (main_address.zone != ZONES[a.zone_index]) continue;
        if (std::find(a.nodes.begin(), a.nodes.end(), main_address) != a.nodes.end()) continue;
        add = a.tag + " " + full(main_address) + "\n";
        break;
      }
    }
    if (add.empty()) fail("every user is linked to every area of the zone");
    write_file(o.out + "/add.txt", add);
  }
  std::printf("%s: %u areas, %llu links, %u users, %u requests\n", o.out.c_str(), o.areas,
              static_cast<unsigned long long>(link_count), o.users, o.requests);
  return 0;
}
