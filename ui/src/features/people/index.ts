// Other features use nothing of people: its views are in views.ts, for the pages.
export {};
