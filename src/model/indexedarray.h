#pragma once

#include <QHash>
#include <QList>
#include <QString>

// Ordered list of elements with a lookup by `id`.
//
// Invariant: `indexed` holds every element of `elements` under its id. Assigning a new list
// rebuilds the index in list order, so when two elements share an id the index holds the later
// one while the list keeps both. T is a pointer-like type whose pointee has an `id` member.
template<typename T> class IndexedArray
{
public:
    IndexedArray() = default;
    explicit IndexedArray(QList<T> list) { setElements(std::move(list)); }

    const QList<T> &elements() const { return m_elements; }
    void setElements(QList<T> list)
    {
        m_elements = std::move(list);
        m_indexed.clear();
        m_indexed.reserve(m_elements.size());
        for (const T &e : std::as_const(m_elements))
            m_indexed.insert(e->id, e);
    }

    // Takes a list and an index built elsewhere (for example on a worker thread); the index must
    // hold every element of the list under its id, a later element winning over an earlier one.
    void adopt(QList<T> list, QHash<QString, T> index)
    {
        m_elements = std::move(list);
        m_indexed = std::move(index);
    }

    T value(const QString &id) const { return m_indexed.value(id); }
    bool contains(const QString &id) const { return m_indexed.contains(id); }

    qsizetype count() const { return m_elements.size(); }
    bool isEmpty() const { return m_elements.isEmpty(); }
    const T &at(qsizetype i) const { return m_elements.at(i); }
    const T &first() const { return m_elements.first(); }
    const T &last() const { return m_elements.last(); }
    qsizetype indexOf(const T &e) const { return m_elements.indexOf(e); }

    void append(T e)
    {
        m_indexed.insert(e->id, e);
        m_elements.append(std::move(e));
    }
    void insert(qsizetype i, T e)
    {
        m_indexed.insert(e->id, e);
        m_elements.insert(i, std::move(e));
    }
    // Removes the element at position i and its id's index entry.
    T takeAt(qsizetype i)
    {
        T e = m_elements.takeAt(i);
        m_indexed.remove(e->id);
        return e;
    }
    // Reorders the list; ids do not change, so the index stays valid.
    template<typename Fn> void reorder(Fn &&fn) { fn(m_elements); }

    auto begin() const { return m_elements.cbegin(); }
    auto end() const { return m_elements.cend(); }

private:
    QList<T> m_elements;
    QHash<QString, T> m_indexed;
};
