/*
 * Turns the command line into one action and carries it out. KvCliParse takes the data folder and
 * the command word off the front, Split sorts the remaining words by the tables of that command,
 * and further helpers check the values and fill in a job. The parse result is a variant of usage
 * error, help text, port list or job, which KvCliMain tells apart and either prints or hands to a
 * TKvCliSession. Helpers that return an optional string give the error message in it, so an empty
 * optional means success.
 */
#include "cli/KvCliMain.h"

#include "cli/KvCliPorts.h"
#include "formats/KvDataDir.h"
#include "platform/TComPort.h"
#include "protocol/KvComProtocal.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QRegularExpression>

#include <cctype>
#include <cstdio>
#include <optional>

namespace {
// Read as Latin-1 where it is turned into a QString, so a character outside that set would come
// out garbled; the same holds for the two option texts below.
const char kUsage[] =
    "Usage: kelvaro [--data-dir DIR] COMMAND [options]\n"
    "\n"
    "The Kelvaro serial terminal on the command line.\n"
    "\n"
    "Commands:\n"
    "  list      list the ports the window lists\n"
    "  monitor   show what a port receives, send what is typed\n"
    "  log       log what a port receives into a file\n"
    "  send      send text, bytes, a file or a packet, and exit\n"
    "\n"
    "  kelvaro COMMAND --help   the options of a command\n"
    "  kelvaro --version        the version\n"
    "\n"
    "--data-dir DIR: the window's data folder (settings are read, never written).\n";

const char kPortOptions[] =
    "PORT: a device path, a /dev/serial/by-id link, rfc2217://HOST:PORT, tcp://HOST:PORT,\n"
    "or a name as `kelvaro list` shows it.\n"
    "Line settings not given are those the window stored for the port, else 9600 8N1:\n"
    "  --baud N                 bits per second\n"
    "  --data-bits 5|6|7|8\n"
    "  --parity none|odd|even|mark|space\n"
    "  --stop-bits 1|1.5|2\n"
    "  --flow none|rtscts|xonxoff\n";

const char kShowOptions[] = "  --hex 16|32              hexadecimal rows of 16 or 32 bytes\n"
                            "  --stamp none|time|ms     a time stamp before each line or row\n"
                            "  --reopen                 wait for a port that goes, and go on\n";

// The empty string for a name not listed here is also how KvCliParse recognises an unknown
// command. A new command therefore needs its text here as well as its entries in ValueOptions and
// FlagOptions.
QString HelpOf(const QString& command) {
    QString s;
    // Returns early because list opens no port, so the port options added at the end don't apply
    // to it.
    if (command == QLatin1String("list"))
        return QStringLiteral("Usage: kelvaro list [--json]\n\nEvery port the window lists, one a "
                              "line: path, name, VID:PID, serial number, by-id link (tab "
                              "separated); --json: a JSON array.\n");
    if (command == QLatin1String("monitor"))
        s = QStringLiteral("Usage: kelvaro monitor PORT [options] [--log FILE]\n\nShows what PORT "
                           "receives; what is typed goes to PORT (Ctrl-] q quits, Ctrl-] Ctrl-] "
                           "sends Ctrl-]); piped input is sent line by line.\n  --log FILE   "
                           "            also append the output to FILE\n") +
            QLatin1String(kShowOptions);
    else if (command == QLatin1String("log"))
        s = QStringLiteral(
                "Usage: kelvaro log PORT [options] --out FILE [--rotate SIZE|hourly|daily] "
                "[--keep N]\n\nLogs what PORT receives into FILE (appended). SIGHUP reopens "
                "FILE.\n  --out FILE               the log file\n  --rotate SIZE            "
                "start a new file before FILE grows past SIZE (bytes, k, M or G); older ones "
                "are FILE.1, FILE.2, ...\n  --rotate hourly|daily    start a new file each "
                "hour or day; older ones are FILE.YYYYMMDD-HH or FILE.YYYYMMDD\n  --keep N    "
                "             older files kept (10)\n") +
            QLatin1String(kShowOptions);
    else if (command == QLatin1String("send"))
        s = QStringLiteral(
            "Usage: kelvaro send PORT (TEXT | --hex \"AA 55 ...\" | --file FILE | --packet TYPE "
            "[HEX]) [options]\n\nSends and exits once the bytes have left. TEXT takes \\r \\n "
            "\\t \\\\ \\xHH.\n  --packet TYPE [HEX]      a packet of the Kelvaro protocol: "
            "types 101 and 50-53 carry HEX, 10, 11 and 13 are a head alone\n  --crc       "
            "             packets with a CRC-16\n  --wait-ms N              show what comes "
            "back for N ms\n  --hex-rows 16|32         show it as hexadecimal rows\n");
    else
        return QString();
    return s + QLatin1Char('\n') + QLatin1String(kPortOptions);
}

// The words after the command, sorted by Split. Values and Flags hold option names without their
// dashes. A flag given twice is stored twice, which does no harm because flags are only tested for
// presence.
struct TArgs {
    QStringList Positional;
    QMap<QString, QString> Values;
    QStringList Flags;
};

// Options that take a value, per command; the rest of those allowed are flags.
const QMap<QString, QStringList>& ValueOptions() {
    static const QStringList port = {QStringLiteral("baud"), QStringLiteral("data-bits"),
                                     QStringLiteral("parity"), QStringLiteral("stop-bits"),
                                     QStringLiteral("flow")};
    static const QStringList show =
        port + QStringList{QStringLiteral("hex"), QStringLiteral("stamp")};
    // The same name can mean different things: hex is the row width for monitor and log but the
    // bytes to send for send, whose row width is hex-rows. Split looks at the flags first, so a
    // name must not stand in both tables for one command.
    static const QMap<QString, QStringList> m = {
        {QStringLiteral("list"), {}},
        {QStringLiteral("monitor"), show + QStringList{QStringLiteral("log")}},
        {QStringLiteral("log"), show + QStringList{QStringLiteral("out"), QStringLiteral("rotate"),
                                                   QStringLiteral("keep")}},
        {QStringLiteral("send"),
         port + QStringList{QStringLiteral("hex"), QStringLiteral("file"), QStringLiteral("packet"),
                            QStringLiteral("wait-ms"), QStringLiteral("hex-rows"),
                            QStringLiteral("stamp")}},
    };
    return m;
}
// Options that stand alone. Since reopen is not listed for send, Split refuses it there and
// ShowOptions leaves Reopen false for such a job.
const QMap<QString, QStringList>& FlagOptions() {
    static const QMap<QString, QStringList> m = {
        {QStringLiteral("list"), {QStringLiteral("json")}},
        {QStringLiteral("monitor"), {QStringLiteral("reopen")}},
        {QStringLiteral("log"), {QStringLiteral("reopen")}},
        {QStringLiteral("send"), {QStringLiteral("crc")}},
    };
    return m;
}

// Walks the words once and stops at the first faulty one, leaving in `out` what was sorted before
// it. Options and positional words may be mixed in any order.
std::optional<QString> Split(const QString& command, const QStringList& args, TArgs& out) {
    const QStringList values = ValueOptions().value(command);
    const QStringList flags = FlagOptions().value(command);
    bool onlyPositional = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Only a double dash starts an option; a word such as -5 is positional. The first bare --
        // is dropped and makes all words after it positional, so `send PORT -- --hi` sends --hi.
        if (onlyPositional || !a.startsWith(QLatin1String("--")) || a == QLatin1String("--")) {
            if (a == QLatin1String("--") && !onlyPositional)
                onlyPositional = true;
            else
                out.Positional << a;
            continue;
        }
        QString name = a.mid(2), value;
        // Only the first equals sign separates name and value: --out=a=b gives the name out and
        // the value a=b.
        const qsizetype eq = name.indexOf(QLatin1Char('='));
        const bool inline_ = eq >= 0;
        if (inline_) {
            value = name.mid(eq + 1);
            name.truncate(eq);
        }
        if (flags.contains(name)) {
            if (inline_)
                return QStringLiteral("option --%1 takes no value").arg(name);
            out.Flags << name;
        } else if (values.contains(name)) {
            if (!inline_) {
                if (i + 1 >= args.size())
                    return QStringLiteral("option --%1 needs a value").arg(name);
                // The next word is the value whatever it looks like, even if it starts with
                // dashes; advancing the index keeps it from being read again as an option.
                value = args[++i];
            }
            // Two values for one option could contradict each other, so the second is an error
            // instead of silently replacing the first.
            if (out.Values.contains(name))
                return QStringLiteral("option --%1 given twice").arg(name);
            out.Values.insert(name, value);
        } else {
            return QStringLiteral("unknown option %1 for %2").arg(a, command);
        }
    }
    return std::nullopt;
}

// Gives the position of the value in the list, not the word. Callers use that position as a
// number, so the order of their lists matters. The value is lowered before the search, so the
// choices must be written in lower case.
std::optional<int> Choice(const QString& value, const QStringList& choices) {
    const qsizetype k = choices.indexOf(value.toLower());
    return k < 0 ? std::nullopt : std::optional<int>(int(k));
}

// Both bounds are included. Text that is not entirely a decimal number, is empty or doesn't fit 64
// bits fails just like a number out of range.
std::optional<qint64> Number(const QString& s, qint64 low, qint64 high) {
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    return ok && v >= low && v <= high ? std::optional<qint64>(v) : std::nullopt;
}

// Sets only the fields whose option was given and leaves the others untouched, so that a setting
// not given can still be told from one that was. The first bad value ends the check, with earlier
// fields already set.
std::optional<QString> LineOptions(const TArgs& a, TKvCliLine& line) {
    if (a.Values.contains(QStringLiteral("baud"))) {
        // The upper bound also guarantees that the narrowing to int below loses nothing.
        const auto v = Number(a.Values[QStringLiteral("baud")], 1, 100000000);
        if (!v)
            return QStringLiteral("--baud wants a rate in bits per second");
        line.Baud = int(*v);
    }
    if (a.Values.contains(QStringLiteral("data-bits"))) {
        const auto v = Number(a.Values[QStringLiteral("data-bits")], 5, 8);
        if (!v)
            return QStringLiteral("--data-bits wants 5, 6, 7 or 8");
        line.DataBits = int(*v);
    }
    if (a.Values.contains(QStringLiteral("parity"))) {
        // Stored as the position in this list: none is 0, odd 1, even 2, mark 3 and space 4.
        // Reordering the words would change the parity that is set.
        line.Parity = Choice(a.Values[QStringLiteral("parity")],
                             {QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even"),
                              QStringLiteral("mark"), QStringLiteral("space")});
        if (!line.Parity)
            return QStringLiteral("--parity wants none, odd, even, mark or space");
    }
    if (a.Values.contains(QStringLiteral("stop-bits"))) {
        // This too is a position, not a number of bits: 1 is stored as 0, 1.5 as 1 and 2 as 2.
        line.StopBits = Choice(a.Values[QStringLiteral("stop-bits")],
                               {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
        if (!line.StopBits)
            return QStringLiteral("--stop-bits wants 1, 1.5 or 2");
    }
    if (a.Values.contains(QStringLiteral("flow"))) {
        const auto v =
            Choice(a.Values[QStringLiteral("flow")],
                   {QStringLiteral("rtscts"), QStringLiteral("xonxoff"), QStringLiteral("none")});
        if (!v)
            return QStringLiteral("--flow wants none, rtscts or xonxoff");
        // Here the position is translated explicitly: rtscts is 0 and gives fcHardware, xonxoff is
        // 1 and gives fcSoftware, and none is 2 and gives fcNone. The list above and this line
        // must change together.
        line.Flow = *v == 0 ? fcHardware : *v == 1 ? fcSoftware : fcNone;
    }
    return std::nullopt;
}

// Shared by monitor, log and send. The caller names the option that holds the row width, because
// send uses hex for its bytes.
std::optional<QString> ShowOptions(const TArgs& a, const QString& hexKey, TKvCliJob& job) {
    if (a.Values.contains(hexKey)) {
        const QString v = a.Values[hexKey];
        // Comparing the text admits exactly these two spellings, so the conversion below can't
        // fail.
        if (v != QLatin1String("16") && v != QLatin1String("32"))
            return QStringLiteral("--%1 wants 16 or 32").arg(hexKey);
        job.HexWidth = v.toInt();
    }
    if (a.Values.contains(QStringLiteral("stamp"))) {
        const auto v =
            Choice(a.Values[QStringLiteral("stamp")],
                   {QStringLiteral("none"), QStringLiteral("time"), QStringLiteral("ms")});
        if (!v)
            return QStringLiteral("--stamp wants none, time or ms");
        // The position is cast straight to the enumeration, so the words above must keep the order
        // of NoStamp, TimeStamp and MsStamp.
        job.Stamp = TKvCliFormat::TStamp(*v);
    }
    job.Reopen = a.Flags.contains(QStringLiteral("reopen"));
    return std::nullopt;
}

// One --rotate sets either a period or a size, never both, as Split refuses a second one. For
// monitor neither option gets past Split, so `o` keeps its defaults.
std::optional<QString> RotateOptions(const TArgs& a, TKvCliSink::TOptions& o) {
    if (a.Values.contains(QStringLiteral("rotate"))) {
        const QString v = a.Values[QStringLiteral("rotate")].trimmed();
        if (v == QLatin1String("hourly")) {
            o.Period = TKvCliSink::Hourly;
        } else if (v == QLatin1String("daily")) {
            o.Period = TKvCliSink::Daily;
        } else {
            qint64 unit = 1;
            QString n = v;
            // Taking the last character of an empty string is not allowed, so an empty value gets
            // a null character instead; Number then rejects the empty text.
            const QChar last = v.isEmpty() ? QChar() : v.back().toUpper();
            if (last == QLatin1Char('K') || last == QLatin1Char('M') || last == QLatin1Char('G')) {
                // The units are powers of 1024. The one for G is computed in 64 bits.
                unit = last == QLatin1Char('K')   ? 1024
                       : last == QLatin1Char('M') ? 1024 * 1024
                                                  : 1024ll << 20;
                n.chop(1);
            }
            // Dividing the limit by the unit keeps the product below within 2^50, so it can't
            // overflow. For 10M the text is 10 and the unit 1048576, which gives 10485760 bytes.
            const auto size = Number(n, 1, (1ll << 50) / unit);
            if (!size)
                return QStringLiteral("--rotate wants a size (bytes, or with k, M or G), hourly or "
                                      "daily");
            o.RotateBytes = *size * unit;
        }
    }
    if (a.Values.contains(QStringLiteral("keep"))) {
        const auto v = Number(a.Values[QStringLiteral("keep")], 1, 100000);
        if (!v)
            return QStringLiteral("--keep wants a number of files from 1 on");
        o.Keep = int(*v);
    }
    return std::nullopt;
}
} // namespace

// Appends to `out` as it goes, so after a failure `out` holds the bytes before the broken escape.
// Working on single UTF-8 bytes is sound because a backslash byte never occurs inside a longer
// character.
bool KvCliUnescape(const QString& text, QByteArray& out) {
    const QByteArray in = text.toUtf8();
    for (qsizetype i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash at the very end has nothing to escape and counts as broken.
        if (++i >= in.size())
            return false;
        switch (in[i]) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            bool ok = false;
            const int v = in.mid(i + 1, 2).toInt(&ok, 16);
            // Exactly two digits are required. The conversion alone would also accept a single
            // digit or a sign, as in +5. The length is tested before the two characters are read,
            // and the cast to uchar keeps bytes above 127 from reaching isxdigit as negative
            // numbers.
            if (!ok || i + 2 >= in.size() || !std::isxdigit(uchar(in[i + 1])) ||
                !std::isxdigit(uchar(in[i + 2])))
                return false;
            out += char(v);
            // Skips the two digits; the loop's own step then passes the last of them. With \x41
            // the index goes from the x to the 1, and one byte, 0x41, is added.
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

// Groups are separated by white space or commas, and each may start with 0x. A group with an odd
// number of digits gets a leading zero, so it never borrows a digit from its neighbour: `0x1
// 2,ABC` becomes 01 02 0A BC. Empty text succeeds and adds nothing.
bool KvCliParseHex(const QString& text, QByteArray& out) {
    QString digits;
    for (const QString& group :
         text.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)) {
        QString g = group;
        if (g.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            g = g.mid(2);
        if (g.size() % 2)
            g.prepend(QLatin1Char('0'));
        digits += g;
    }
    // fromHex skips characters it doesn't know instead of failing, so the digits are checked
    // separately below. Only after that check are the bytes appended, which leaves `out` unchanged
    // on failure.
    const QByteArray bytes = QByteArray::fromHex(digits.toLatin1());
    for (QChar c : digits)
        if (!c.isDigit() && !QStringLiteral("abcdefABCDEF").contains(c))
            return false;
    out += bytes;
    return true;
}

// Checks run from the front of the line to the back, and the first problem decides the message.
// Help and version are answered before any option is looked at.
TKvCliCommand KvCliParse(const QStringList& argsIn) {
    QStringList args = argsIn;
    QString dataDir;
    // The data folder is accepted only before the command. If it is given more than once, the last
    // one counts.
    while (!args.isEmpty() && args.front().startsWith(QLatin1String("--data-dir"))) {
        const QString a = args.takeFirst();
        if (a.startsWith(QLatin1String("--data-dir="))) {
            dataDir = a.mid(11);
        } else if (a == QLatin1String("--data-dir") && !args.isEmpty()) {
            dataDir = args.takeFirst();
        } else {
            return TKvCliUsageError{QStringLiteral("--data-dir needs a folder")};
        }
        // An empty folder must be refused here, because further down an empty dataDir stands for
        // the default one.
        if (dataDir.isEmpty())
            return TKvCliUsageError{QStringLiteral("--data-dir needs a folder")};
    }
    if (args.isEmpty())
        return TKvCliUsageError{QStringLiteral("no command given")};
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help"))
        return TKvCliHelp{args.isEmpty() || HelpOf(args.front()).isEmpty()
                              ? QString::fromLatin1(kUsage)
                              : HelpOf(args.front())};
    if (command == QLatin1String("--version") || command == QLatin1String("-v"))
        return TKvCliHelp{
            QStringLiteral("kelvaro %1\n").arg(QCoreApplication::applicationVersion())};
    if (HelpOf(command).isEmpty())
        return TKvCliUsageError{QStringLiteral("unknown command %1").arg(command)};
    // Looked for before Split runs, so a request for help is answered even if other options on the
    // line are wrong.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h")))
        return TKvCliHelp{HelpOf(command)};
    // A given folder gets a closing slash if it has none, so /tmp/kv becomes /tmp/kv/.
    if (dataDir.isEmpty())
        dataDir = KvDataDirectory();
    else if (!dataDir.endsWith(QLatin1Char('/')))
        dataDir += QLatin1Char('/');

    TArgs a;
    if (const auto e = Split(command, args, a))
        return TKvCliUsageError{*e};
    if (command == QLatin1String("list")) {
        if (!a.Positional.isEmpty())
            return TKvCliUsageError{QStringLiteral("list takes no port")};
        return TKvCliList{dataDir, a.Flags.contains(QStringLiteral("json"))};
    }
    TKvCliJob job;
    job.DataDir = dataDir;
    if (a.Positional.isEmpty())
        return TKvCliUsageError{QStringLiteral("%1 needs a port").arg(command)};
    // Taking the port out leaves in Positional only what follows it. The later checks rely on
    // this: for send, the first word left is the text or the packet's data.
    job.Port = a.Positional.takeFirst();
    if (const auto e = LineOptions(a, job.Line))
        return TKvCliUsageError{*e};
    if (command == QLatin1String("monitor") || command == QLatin1String("log")) {
        job.Mode = command == QLatin1String("log") ? TKvCliJob::Log : TKvCliJob::Monitor;
        if (!a.Positional.isEmpty())
            return TKvCliUsageError{QStringLiteral("unexpected %1").arg(a.Positional.front())};
        if (const auto e = ShowOptions(a, QStringLiteral("hex"), job))
            return TKvCliUsageError{*e};
        // Both modes write to the same kind of sink under different option names. Only log demands
        // one; for monitor without --log, Out stays unset.
        const QString key =
            job.Mode == TKvCliJob::Log ? QStringLiteral("out") : QStringLiteral("log");
        if (a.Values.contains(key)) {
            TKvCliSink::TOptions o;
            o.Path = a.Values[key];
            if (const auto e = RotateOptions(a, o))
                return TKvCliUsageError{*e};
            job.Out = o;
        } else if (job.Mode == TKvCliJob::Log) {
            return TKvCliUsageError{QStringLiteral("log needs --out FILE")};
        }
        return job;
    }
    // send
    job.Mode = TKvCliJob::Send;
    // With --packet, a word after the port is the packet's data.
    const bool packet = a.Values.contains(QStringLiteral("packet"));
    // Counts the sources of bytes, of which there must be exactly one. `PORT hello` gives 1, `PORT
    // hello --hex 55` gives 2 and is refused, and `PORT --packet 101 AA` gives 1 because AA
    // belongs to the packet.
    int given = int(!a.Positional.isEmpty() && !packet) +
                int(a.Values.contains(QStringLiteral("hex"))) +
                int(a.Values.contains(QStringLiteral("file"))) +
                int(a.Values.contains(QStringLiteral("packet")));
    if (given != 1)
        return TKvCliUsageError{
            QStringLiteral("send wants one of TEXT, --hex, --file or --packet")};
    if (a.Values.contains(QStringLiteral("packet"))) {
        const auto type = Number(a.Values[QStringLiteral("packet")], 0, 255);
        QByteArray data;
        if (!type)
            return TKvCliUsageError{QStringLiteral("--packet wants a type from 0 to 255")};
        // The packet's data must be a single word, so bytes separated by spaces have to be quoted:
        // "AA 55" is accepted, AA 55 is not.
        if (a.Positional.size() > 1)
            return TKvCliUsageError{QStringLiteral("unexpected %1").arg(a.Positional[1])};
        if (!a.Positional.isEmpty() && !KvCliParseHex(a.Positional.front(), data))
            return TKvCliUsageError{
                QStringLiteral("not hexadecimal bytes: %1").arg(a.Positional.front())};
        const auto packs = TKvComProtocal::MakePacks(
            uint16_t(*type), reinterpret_cast<const uint8_t*>(data.constData()), int(data.size()),
            false, a.Flags.contains(QStringLiteral("crc")));
        if (packs.empty())
            return TKvCliUsageError{
                QStringLiteral("packet type %1 is never sent (10, 11, 13, 50-53 or 101)")
                    .arg(*type)};
        // The data may be spread over several packets; their bytes are joined in the order
        // MakePacks returned them.
        for (const TKvComPack& p : packs)
            job.Bytes.append(reinterpret_cast<const char*>(p.Bytes()), int(p.Length));
    } else if (a.Values.contains(QStringLiteral("hex"))) {
        if (!a.Positional.isEmpty())
            return TKvCliUsageError{QStringLiteral("unexpected %1").arg(a.Positional.front())};
        if (!KvCliParseHex(a.Values[QStringLiteral("hex")], job.Bytes))
            return TKvCliUsageError{
                QStringLiteral("not hexadecimal bytes: %1").arg(a.Values[QStringLiteral("hex")])};
    } else if (a.Values.contains(QStringLiteral("file"))) {
        if (!a.Positional.isEmpty())
            return TKvCliUsageError{QStringLiteral("unexpected %1").arg(a.Positional.front())};
        // Only the path is kept; the file is not read during parsing, so a missing file is not
        // noticed here.
        job.File = a.Values[QStringLiteral("file")];
    } else {
        if (a.Positional.size() > 1)
            return TKvCliUsageError{QStringLiteral("unexpected %1").arg(a.Positional[1])};
        // There is a first word for certain: exactly one source was counted and it was none of the
        // three options.
        if (!KvCliUnescape(a.Positional.front(), job.Bytes))
            return TKvCliUsageError{QStringLiteral("a broken escape in %1 (\\r \\n \\t \\\\ \\xHH)")
                                        .arg(a.Positional.front())};
    }
    if (a.Values.contains(QStringLiteral("wait-ms"))) {
        // The limit is one day, 86400000 ms, which fits an int.
        const auto v = Number(a.Values[QStringLiteral("wait-ms")], 0, 24ll * 3600 * 1000);
        if (!v)
            return TKvCliUsageError{QStringLiteral("--wait-ms wants milliseconds")};
        job.WaitMs = int(*v);
    }
    if (const auto e = ShowOptions(a, QStringLiteral("hex-rows"), job))
        return TKvCliUsageError{*e};
    return job;
}

// Usage errors go to the error stream and help to standard output, so a program reading the output
// never gets an error message in it. The two also return different exit codes.
int KvCliMain(const QStringList& args) {
    const TKvCliCommand c = KvCliParse(args);
    if (const auto* e = std::get_if<TKvCliUsageError>(&c)) {
        std::fprintf(stderr, "kelvaro: %s\nTry 'kelvaro --help'.\n",
                     e->Message.toLocal8Bit().constData());
        return kCliUsage;
    }
    if (const auto* h = std::get_if<TKvCliHelp>(&c)) {
        std::fputs(h->Text.toLocal8Bit().constData(), stdout);
        return kCliOk;
    }
    if (const auto* l = std::get_if<TKvCliList>(&c)) {
        const auto ports = KvCliListPorts(l->DataDir);
        std::fputs((l->Json ? KvCliPortsJson(ports) : KvCliPortsText(ports)).toUtf8().constData(),
                   stdout);
        return kCliOk;
    }
    // Only a job can be left at this point. If another kind of result is added to TKvCliCommand,
    // it needs its own branch above, or std::get throws here.
    TKvCliSession session(std::get<TKvCliJob>(c));
    return session.Run();
}
