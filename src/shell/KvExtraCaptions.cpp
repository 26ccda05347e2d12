/*
 * Holds the built-in caption tables and the one language in force. A table lives until the program
 * ends, so a reference to it stays valid, but after a language change it still shows the former
 * language. Tools therefore take Captions() afresh on Changed, which SetLanguage emits only when
 * the language really differs.
 */
#include "shell/KvExtraCaptions.h"

const TKvExtraCaptions& KvExtraCaptions(const QString& lang) {
    // The strings fill the struct by position, so their order must be that of its fields: the
    // eighth, "%1 of %2", lands in NumberOfTotal. One string too many in the middle shifts the
    // captions after it.
    static const TKvExtraCaptions en{
        QStringLiteral("Find"),
        QStringLiteral("Match case"),
        QStringLiteral("Whole words"),
        QStringLiteral("Regular expression"),
        QStringLiteral("Previous match (Shift+Enter, Shift+F3)"),
        QStringLiteral("Next match (Enter, F3)"),
        QStringLiteral("Close (Esc)"),
        QStringLiteral("%1 of %2"),
        QStringLiteral("%1 matches"),
        QStringLiteral("Counting…"),
        QStringLiteral("No matches"),
        QStringLiteral("Invalid expression"),
        QStringLiteral("Copy"),
        QStringLiteral("Select All"),
        QStringLiteral("Find…"),
        QStringLiteral("Save As…"),
        QStringLiteral("Clear"),
        QStringLiteral("Save Log As"),
        QStringLiteral("Log files (*.log *.txt);;All files (*)"),
        QStringLiteral("Can not save the log to %1: %2"),
        QStringLiteral("Milliseconds in the time stamp"),
        QStringLiteral("Pause that ends a row (ms)"),
        QStringLiteral("A pause this long between received pieces ends the row or line; 0 = off"),
        QStringLiteral("keep at most N lines in view"),
        QStringLiteral("Older lines leave the view once they are in the port's log file"),
        QStringLiteral("%1 match"),
        QStringLiteral(" (%1 too complex)"),
        QStringLiteral("Command to send: Enter sends, Up/Down recall, Ctrl+R searches"),
        QStringLiteral("Search history:"),
        QStringLiteral("Line ending sent after each command"),
        QStringLiteral("None"),
    };
    // Same order and same %1 and %2 markers as the English set: 3 and 12 in the eighth string give
    // 第 3 个，共 12 个.
    static const TKvExtraCaptions cn{
        QStringLiteral("查找"),
        QStringLiteral("区分大小写"),
        QStringLiteral("全字匹配"),
        QStringLiteral("正则表达式"),
        QStringLiteral("上一个 (Shift+Enter, Shift+F3)"),
        QStringLiteral("下一个 (Enter, F3)"),
        QStringLiteral("关闭 (Esc)"),
        QStringLiteral("第 %1 个，共 %2 个"),
        QStringLiteral("共 %1 个"),
        QStringLiteral("正在统计…"),
        QStringLiteral("无匹配"),
        QStringLiteral("表达式无效"),
        QStringLiteral("复制"),
        QStringLiteral("全选"),
        QStringLiteral("查找…"),
        QStringLiteral("另存为…"),
        QStringLiteral("清除"),
        QStringLiteral("日志另存为"),
        QStringLiteral("日志文件 (*.log *.txt);;所有文件 (*)"),
        QStringLiteral("无法保存日志到 %1：%2"),
        QStringLiteral("时间信息精确到毫秒"),
        QStringLiteral("停顿多久另起一行 (毫秒)"),
        QStringLiteral("收到的数据之间停顿达到此时长即结束当前行；0 = 关闭"),
        QStringLiteral("视图中最多保留 N 行"),
        QStringLiteral("较早的行写入端口日志文件后才从视图中移除"),
        QStringLiteral("共 %1 个"),
        QStringLiteral("（%1 行过于复杂）"),
        QStringLiteral("要发送的命令：回车发送，上/下键调出历史，Ctrl+R 搜索"),
        QStringLiteral("搜索历史："),
        QStringLiteral("每条命令后发送的行结束符"),
        QStringLiteral("无"),
    };
    return lang == QLatin1String("CN") ? cn : en;
}

TKvExtraLanguage* TKvExtraLanguage::Instance() {
    // Made on the first call and not deleted, so it outlasts widgets still connected to it at
    // exit.
    static TKvExtraLanguage* instance = new TKvExtraLanguage;
    return instance;
}

void TKvExtraLanguage::SetLanguage(const QString& lang) {
    // The match is case-sensitive: "cn" and "DE" both become EN, so going from one to the other
    // emits nothing.
    const QString l = lang == QLatin1String("CN") ? lang : QStringLiteral("EN");
    if (l == FLanguage)
        return;
    // Stored before the signal, because receivers read Captions() while it is emitted.
    FLanguage = l;
    emit Changed();
}
