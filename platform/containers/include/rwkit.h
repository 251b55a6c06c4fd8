/*
 * The console's string, value-list and hash-dictionary classes as thin
 * layers over the standard library, with only the operations the console
 * calls; whole-text number conversion and the file-update time stamp.
 * Values without shared state; one GUI thread.
 */
#ifndef RWKIT_H
#define RWKIT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

class RWCString
{
public:
    RWCString() = default;
    RWCString(const char *s) : s_(s ? s : "") {}
    RWCString(const char *s, size_t n) : s_(s ? std::string(s, strnlen_(s, n)) : std::string()) {}
    RWCString(const std::string &s) : s_(s) {}
    const char *data() const { return s_.c_str(); }
    operator const char *() const { return s_.c_str(); }
    size_t length() const { return s_.size(); }
    bool isNull() const { return s_.empty(); }
    char operator[](size_t i) const { return i < s_.size() ? s_[i] : '\0'; }
    RWCString &operator+=(const char *s)
    {
        s_ += s ? s : "";
        return *this;
    }
    RWCString &operator+=(const RWCString &o)
    {
        s_ += o.s_;
        return *this;
    }
    RWCString &append(const char *s, size_t n)
    {
        s_.append(s, strnlen_(s, n));
        return *this;
    }
    /* Position of the first occurrence of s, or npos. */
    size_t index(const char *s) const { return s_.find(s); }
    void remove(size_t pos, size_t n = std::string::npos)
    {
        if (pos < s_.size())
            s_.erase(pos, n);
    }
    friend bool operator==(const RWCString &a, const RWCString &b) { return a.s_ == b.s_; }
    friend bool operator==(const RWCString &a, const char *b) { return a.s_ == (b ? b : ""); }
    friend RWCString operator+(const RWCString &a, const char *b)
    {
        RWCString r(a);
        return r += b;
    }
    friend RWCString operator+(const RWCString &a, const RWCString &b)
    {
        RWCString r(a);
        return r += b;
    }
    friend std::ostream &operator<<(std::ostream &os, const RWCString &s) { return os << s.s_; }
    const std::string &std() const { return s_; }
    static constexpr size_t npos = std::string::npos;

private:
    static size_t strnlen_(const char *s, size_t n)
    {
        size_t i = 0;
        while (i < n && s[i])
            i++;
        return i;
    }
    std::string s_;
};

/* A list of values; positions count from 0. */
template <typename T> class RWTValDlist
{
public:
    void append(const T &v) { v_.push_back(v); }
    size_t entries() const { return v_.size(); }
    bool isEmpty() const { return v_.empty(); }
    T &operator[](size_t i) { return v_.at(i); }
    const T &operator[](size_t i) const { return v_.at(i); }
    T &at(size_t i) { return v_.at(i); }
    const T &at(size_t i) const { return v_.at(i); }
    void clear() { v_.clear(); }
    void clearAndDestroy() { v_.clear(); }
    bool contains(const T &v) const { return std::find(v_.begin(), v_.end(), v) != v_.end(); }
    /* Removes the first element equal to v; false when there is none. */
    bool remove(const T &v)
    {
        auto it = std::find(v_.begin(), v_.end(), v);
        if (it == v_.end())
            return false;
        v_.erase(it);
        return true;
    }
    void removeAt(size_t i)
    {
        if (i < v_.size())
            v_.erase(v_.begin() + static_cast<long>(i));
    }
    typename std::vector<T>::const_iterator begin() const { return v_.begin(); }
    typename std::vector<T>::const_iterator end() const { return v_.end(); }

private:
    std::vector<T> v_;
};

/* A dictionary keyed through the caller's hash function. */
template <typename K, typename V> class RWTValHashDictionary
{
public:
    using HashFn = unsigned (*)(const K &);
    explicit RWTValHashDictionary(HashFn h) : m_(16, Hasher{h}) {}
    void insertKeyAndValue(const K &k, const V &v) { m_.insert_or_assign(k, v); }
    bool findValue(const K &k, V &out) const
    {
        auto it = m_.find(k);
        if (it == m_.end())
            return false;
        out = it->second;
        return true;
    }
    bool contains(const K &k) const { return m_.count(k) != 0; }
    bool remove(const K &k) { return m_.erase(k) != 0; }
    size_t entries() const { return m_.size(); }
    void clear() { m_.clear(); }
    template <typename F> void apply(F f) const
    {
        for (const auto &kv : m_)
            f(kv.first, kv.second);
    }

private:
    struct Hasher {
        HashFn h;
        size_t operator()(const K &k) const { return h(k); }
    };
    std::unordered_map<K, V, Hasher> m_;
};

/* Decimal text to a number: true only when the whole text (blanks around it
 * allowed) is a number within the type. */
bool rwToLong(const char *text, long *out);
bool rwToULong(const char *text, unsigned long *out);

/* "%b_%d,%Y_%H:%M" of the local time t. */
RWCString rwFileStamp(time_t t);

#endif
