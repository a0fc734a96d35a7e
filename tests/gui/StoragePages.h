#pragma once
// Scripts of pages that hold their site storage, for the tests of work that
// waits on it.

// A readwrite transaction kept alive by one request after another: a reader
// of the store waits behind it. The title turns "ready" once it holds.
inline constexpr const char* kTransactionKeptAlive = R"JS(
const opening = indexedDB.open('db', 1);
opening.onupgradeneeded = () => opening.result.createObjectStore('s');
opening.onsuccess = () => {
  const store = opening.result.transaction('s', 'readwrite').objectStore('s');
  const next = () => { store.get('k').onsuccess = next; };
  next();
  document.title = 'ready';
};
)JS";
