alter table acts add column reg_id text default ('');
