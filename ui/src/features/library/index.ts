// Other features use nothing of library: its views are in views.ts, for the pages.
export {};
