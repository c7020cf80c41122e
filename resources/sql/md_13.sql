-- Версия 13: исходящие накладные

insert into doc_types (id, name, sign) values(3, 'Расход', -1);;
alter table docs add column base text not null default('');;
alter table docs add column comment text not null default('');;
