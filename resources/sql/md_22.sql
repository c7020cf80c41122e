-- Версия 22: номер тикета акта, запрос на отмену акта, тип продукции

alter table act_tickets add column num text not null default('');;
insert into act_types (id, name) values(10, 'Запрос на отмену акта');;
alter table products add column product_type integer default 0;;
update products set product_type = 1 where product_v_code in ('500', '510', '520');;
alter table docs add column process_state integer default 255;;
