/*
 * Plain integer codes rather than an enum, so getColumnType() returns an int; 0, NotSupported,
 * makes every typed getter answer its fallback.
 */
#ifndef SYBCONN_SYBASETYPE_H
#define SYBCONN_SYBASETYPE_H

// The column classes SybaseResultSet::getColumnType() reports.
class SybaseType {
public:
    static constexpr int NotSupported = 0;
    static constexpr int Double = 1;
    static constexpr int Date = 2;
    static constexpr int String = 3;
    static constexpr int Boolean = 4;
    static constexpr int Text = 5;
    static constexpr int Image = 6;
    static constexpr int Tiny = 7;
    static constexpr int Short = 8;
    static constexpr int Long = 9;
};

#endif
